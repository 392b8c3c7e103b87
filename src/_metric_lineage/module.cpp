// orvane.sec.closed_loop._metric_lineage: the active PPA objective for the
// certificate and the cell-count metric entries of accepted candidates.
#include "host.hpp"
#include "imports.hpp"
#include "lineage.hpp"
#include "module_entry.hpp"

ORVANE_MODULE(_metric_lineage, m) {
    // The host's objective loader, bound at load: a missing module fails the load.
    m.attr("load_objective") = orvane::pyx::from_import("orvane.ppa_objective", "load_objective");
    orvane::lineage::register_provenance(m);
    orvane::pyx::set_all(m, {"load_cert_ppa_objective", "build_area_metric_summaries"});
}
