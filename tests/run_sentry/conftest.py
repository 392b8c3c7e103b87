"""Every guard test runs with a scripted timeout resolver; `registry` is the
host's engine registry, cleaned after the test."""
from settings_fixtures import registry, resolver  # noqa: F401
