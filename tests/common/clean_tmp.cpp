// Every test of this suite runs with TMPDIR pointing at a private directory,
// which must be empty again when the suite ends: a test that leaves anything
// behind in the temporary directory fails the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "files.hpp"

namespace {

class PrivateTmp : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<orvane::ScratchDir>("orvane-gtest-");
        ::setenv("TMPDIR", dir_->path().c_str(), 1);
    }
    void TearDown() override {
        std::string left;
        for (const auto& e : std::filesystem::directory_iterator(dir_->path()))
            left += " " + e.path().filename().string();
        EXPECT_EQ(left, "") << "left in the temporary directory";
        dir_.reset();
    }

private:
    std::unique_ptr<orvane::ScratchDir> dir_;
};

[[maybe_unused]] ::testing::Environment* const kPrivateTmp = ::testing::AddGlobalTestEnvironment(new PrivateTmp);

}  // namespace
