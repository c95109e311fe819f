/*
 * Drives PkgProduct::uninstall on a record for a product installed as an application bundle.
 * makeDocumentProduct registers a bundle with the given identifier, whose remover records its run
 * in kRecord and exits with the given status. uninstall picks the registered copy whose executable
 * matches the record's LaunchString. It then runs the remover at the sub path from
 * removerSubPathFor and passes it the bundle path. The tests cover success, a failing remover, a
 * missing or unmatched bundle, an empty sub path and a world-writable remover.
 */
#include "uninstaller/pkg_product.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/hook_capture.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

const char* const kRecord = "/var/root/engine-record.txt";
const char* const kBundle = "/Applications/Quillon.app";
const char* const kBundleId = "com.ombix.quillon";
const char* const kExecutable = "/Applications/Quillon.app/Contents/MacOS/Quillon";

// LaunchString names the executable inside kBundle and decides which registered copy is removed.
const std::map<std::string, std::string> kDocumentProduct = {
    {"SAPCode", "QPRO"},        {"BaseVersion", "24.0"}, {"Platform", "macuniversal"},
    {"DisplayName", "Quillon"}, {"BundleId", kBundleId}, {"LaunchString", kExecutable}};

TEST(PkgProductTest, TheDocumentProductsRemoverGetsTheBundlePath) {
    fixture::HookCapture log;
    fixture::makeDocumentProduct(kBundle, kBundleId, 0, kRecord);

    PkgProduct product(PkgProduct::removerSubPathFor("QPRO"));
    EXPECT_TRUE(product.uninstall(kDocumentProduct));

    auto runs = fixture::readEngineRuns(kRecord);
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ(std::string(kBundle) + fixture::kDocumentRemoverSubPath, runs[0].program);
    // The remover gets the bundle path as its only argument and runs in its own folder.
    EXPECT_EQ(std::vector<std::string>{kBundle}, runs[0].arguments);
    EXPECT_EQ(std::string(kBundle) + "/Contents/Helpers/Quillon Uninstaller.app/Contents/Library/LaunchServices",
              runs[0].workingFolder);
    EXPECT_TRUE(log.has(30, "Quillon Remover Tool has successfully removed the Quillon.")) << log.dump();
}

TEST(PkgProductTest, ARemoverThatFailsIsAFailedRemoval) {
    fixture::HookCapture log;
    fixture::makeDocumentProduct(kBundle, kBundleId, 3, kRecord);
    // A remover exit status of 3 makes uninstall return false, and the logged line carries code 3.
    EXPECT_FALSE(PkgProduct(PkgProduct::removerSubPathFor("QPRO")).uninstall(kDocumentProduct));
    EXPECT_EQ(1u, fixture::readEngineRuns(kRecord).size());
    EXPECT_TRUE(log.has(30, "Quillon remover tool has failed to remove the App with return code (3).")) << log.dump();
}

TEST(PkgProductTest, AnApplicationThatCannotBeFoundFails) {
    fixture::HookCapture log;
    // With no bundle registered, nothing runs and the failed path lookup is logged.
    EXPECT_FALSE(PkgProduct(PkgProduct::removerSubPathFor("QPRO")).uninstall(kDocumentProduct));
    EXPECT_TRUE(log.has(30, "Failed to fetch the Quillon path.")) << log.dump();
}

// Another copy with the same identifier (listed first by the registry) is never the one
// removed, nor is a record whose executable no registered copy has.
TEST(PkgProductTest, OnlyTheCopyWhoseExecutableTheRecordNamesIsRemoved) {
    fixture::HookCapture log;
    const std::string archive = "/Applications/Archive/Quillon.app";
    fixture::makeDocumentProduct(archive, kBundleId, 0, kRecord);
    // The Archive copy is registered first with the same identifier, yet it must not be the one
    // removed.
    fixture::makeDocumentProduct(kBundle, kBundleId, 0, kRecord);

    EXPECT_TRUE(PkgProduct(PkgProduct::removerSubPathFor("QPRO")).uninstall(kDocumentProduct));
    auto runs = fixture::readEngineRuns(kRecord);
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ(std::string(kBundle) + fixture::kDocumentRemoverSubPath, runs[0].program);

    // An empty LaunchString, another executable in the right bundle, and the remover's own path
    // each match no copy's executable.
    for (const std::string& launchString : {std::string(), std::string(kBundle) + "/Contents/MacOS/Other",
                                            std::string(kBundle) + fixture::kDocumentRemoverSubPath}) {
        std::map<std::string, std::string> record = kDocumentProduct;
        record["LaunchString"] = launchString;
        EXPECT_FALSE(PkgProduct(PkgProduct::removerSubPathFor("QPRO")).uninstall(record)) << launchString;
    }
    // Still only the single run from the first uninstall.
    EXPECT_EQ(1u, fixture::readEngineRuns(kRecord).size());
    EXPECT_TRUE(log.has(30, "Failed to fetch the Quillon path.")) << log.dump();
}

TEST(PkgProductTest, WithoutARemoverPathTheBundleIsNotStarted) {
    fixture::HookCapture log;
    fixture::makeDocumentProduct(kBundle, kBundleId, 0, kRecord);
    // Code ZPHS has no remover sub path.
    EXPECT_EQ("", PkgProduct::removerSubPathFor("ZPHS"));
    // With an empty sub path, uninstall fails without starting anything in the bundle.
    EXPECT_FALSE(PkgProduct("").uninstall(kDocumentProduct));
    EXPECT_TRUE(fixture::readEngineRuns(kRecord).empty());
    EXPECT_TRUE(log.has(30, "Failed to launch the Quillon remover.")) << log.dump();
}

TEST(PkgProductTest, AWorldWritableRemoverIsNeverRun) {
    fixture::HookCapture log;
    fixture::makeDocumentProduct(kBundle, kBundleId, 0, kRecord);
    // Mode 0777 on the remover alone is enough to have it refused, which is logged as a launch
    // failure.
    chmod((std::string(kBundle) + fixture::kDocumentRemoverSubPath).c_str(), 0777);
    EXPECT_FALSE(PkgProduct(PkgProduct::removerSubPathFor("QPRO")).uninstall(kDocumentProduct));
    EXPECT_TRUE(fixture::readEngineRuns(kRecord).empty());
    EXPECT_TRUE(log.has(30, "Failed to launch the Quillon remover.")) << log.dump();
}

}  // namespace
