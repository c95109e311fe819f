/*
 * Checks that makeProductStrategy picks a product class from the installer type number alone. In
 * these cases 1 gives QZ, 2 Pkg, 3 Msi and 4 NBD, and other numbers give null whatever the product
 * code. Of the Pkg products, only the one with code QPRO gets a remover sub-path.
 * MsiProduct::uninstall must fail and log exactly one record.
 */
#include "uninstaller/base_product.h"

#include <gtest/gtest.h>

#include "tests/fixtures/fake_engines.h"
#include "tests/fixtures/hook_capture.h"
#include "uninstaller/msi_product.h"
#include "uninstaller/nbd_product.h"
#include "uninstaller/pkg_product.h"
#include "uninstaller/qz_product.h"

namespace {

TEST(ProductStrategyTest, MadeByInstallerType) {
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<QZProduct>(makeProductStrategy(1, "ZPHS")));
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<MsiProduct>(makeProductStrategy(3, "ZPHS")));
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<NBDProduct>(makeProductStrategy(4, "ZNBD")));
    // 0, 5 and -1 lie outside the known types, so no strategy is made.
    EXPECT_EQ(nullptr, makeProductStrategy(0, "ZNBDODS"));
    EXPECT_EQ(nullptr, makeProductStrategy(5, "ZPHS"));
    EXPECT_EQ(nullptr, makeProductStrategy(-1, "ZPHS"));
}

TEST(ProductStrategyTest, OnlyTheDocumentProductGetsARemoverPath) {
    auto document = std::dynamic_pointer_cast<PkgProduct>(makeProductStrategy(2, "QPRO"));
    ASSERT_NE(nullptr, document);
    EXPECT_EQ(fixture::kDocumentRemoverSubPath, document->removerSubPath());

    auto other = std::dynamic_pointer_cast<PkgProduct>(makeProductStrategy(2, "ZPHS"));
    ASSERT_NE(nullptr, other);
    // A Pkg product with any other code gets an empty remover sub-path.
    EXPECT_EQ("", other->removerSubPath());
}

TEST(MsiProductTest, ReportsFailureAndStartsNothing) {
    fixture::HookCapture log;
    EXPECT_FALSE(MsiProduct().uninstall({{"SAPCode", "ZMSI"}, {"BaseVersion", "1.0"}}));
    ASSERT_EQ(1u, log.records().size());
    // The single record has level 50 and an empty tag, and names the product as "(code, version)".
    EXPECT_EQ(50, log.records()[0].level);
    EXPECT_NE(std::string::npos, log.records()[0].message.find("(ZMSI, 1.0)"));
    EXPECT_EQ("", log.records()[0].tag);
}

}  // namespace
