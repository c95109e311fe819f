/*
 * Tests NativeAppProductInfo, which finds copies of the document product among app bundles and
 * writes a ProductInfo element for each copy into the parser and root supplied by
 * ProductsInfoDocumentTest. lines() flattens that document, and codeOf returns the code carried by
 * an exception a call throws. The whole-list call stays silent when there are no copies. The
 * targeted calls throw 103 or 111, depending on whether the arguments or the search fail.
 */
#include "pimdb/native_app_product_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pimdb/c_exception.h"
#include "tests/fixtures/app_bundles.h"
#include "tests/fixtures/fixture_machine.h"
#include "tests/fixtures/products_info_document.h"
#include "tests/fixtures/xml_tree.h"

namespace {

// A copy of the document product: it edits PDF documents, which is how the lookup finds it.
void makeCopy(const std::string& path, const std::string& bundleId, const std::string& version, const std::string& name,
              const std::vector<uint32_t>& archs) {
    fixture::AppBundleOptions options;
    options.editorExtensions = {"pdf"};
    // The executable name passed here ("Quillon") reappears at the end of each expected
    // LaunchString.
    fixture::makeAppBundle(path, bundleId, version, name, "Quillon", archs, options);
}

class NativeAppProductInfoTest : public fixture::ProductsInfoDocumentTest {
protected:
    QZ::NativeAppProductInfo writer;
};

// The reader bundle has a different bundle id and is not listed. The copy under Old comes first.
// Version "2.5" gives CodexVersion and BaseVersion "2.0", and "3.104.2001" gives "3.0". An
// x86_64-only copy reports osx10-64, while x86_64 with arm64 reports macuniversal. An empty name
// leaves out DisplayName.
TEST_F(NativeAppProductInfoTest, EveryCopyOfTheProfessionalEditionInLookupOrder) {
    makeCopy("/Applications/Quillon Pro.app", fixture::kDocumentBundleId, "3.104.2001", "Quillon Pro",
             {fixture::kCpuX86_64, fixture::kCpuArm64});
    makeCopy("/Applications/Old/Quillon Pro.app", fixture::kDocumentBundleId, "2.5", "", {fixture::kCpuX86_64});
    makeCopy("/Applications/Quillon Reader.app", "com.ombix.QuillonReader", "3.0", "Quillon Reader",
             {fixture::kCpuArm64});
    writer.addAllProductsInfo(1, parser, root, "");
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "ProductsInfo",
                           "  ProductInfo",
                           "    SAPCode=QPRO",
                           "    CodexVersion=2.0",
                           "    BaseVersion=2.0",
                           "    BuildVersion=2.5",
                           "    BundleId=com.ombix.QuillonPro",
                           "    InstallerType=PKG",
                           "    Platform=osx10-64",
                           "    LaunchString=/Applications/Old/Quillon Pro.app/Contents/MacOS/Quillon",
                           "    IsVisibleProduct=true",
                           "    IsUWPProduct=false",
                           "  ProductInfo",
                           "    SAPCode=QPRO",
                           "    CodexVersion=3.0",
                           "    BaseVersion=3.0",
                           "    BuildVersion=3.104.2001",
                           "    DisplayName=Quillon Pro",
                           "    BundleId=com.ombix.QuillonPro",
                           "    InstallerType=PKG",
                           "    Platform=macuniversal",
                           "    LaunchString=/Applications/Quillon Pro.app/Contents/MacOS/Quillon",
                           "    IsVisibleProduct=true",
                           "    IsUWPProduct=false",
                       }));
}

// With no version, the CodexVersion, BaseVersion and BuildVersion elements are left out entirely.
// An arm64-only copy reports macarm64.
TEST_F(NativeAppProductInfoTest, ACopyWithoutVersionOrNameLeavesThoseElementsOut) {
    makeCopy("/Applications/Quillon Pro.app", fixture::kDocumentBundleId, "", "", {fixture::kCpuArm64});
    writer.addAllProductsInfo(1, parser, root, "");
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "ProductsInfo", "  ProductInfo", "    SAPCode=QPRO", "    BundleId=com.ombix.QuillonPro",
                           "    InstallerType=PKG", "    Platform=macarm64",
                           "    LaunchString=/Applications/Quillon Pro.app/Contents/MacOS/Quillon",
                           "    IsVisibleProduct=true", "    IsUWPProduct=false"}));
}

// With only the reader present, the whole-list call adds nothing and throws nothing, but both
// targeted calls throw 111.
TEST_F(NativeAppProductInfoTest, NoCopyWritesNothingAndRaisesNothing) {
    makeCopy("/Applications/Quillon Reader.app", "com.ombix.QuillonReader", "3.0", "R", {fixture::kCpuArm64});
    writer.addAllProductsInfo(1, parser, root, "");
    EXPECT_EQ(lines(), std::vector<std::string>{"ProductsInfo="});
    EXPECT_EQ(codeOf([&] { writer.addDocumentProductsInfo(parser, root); }), 111);
    EXPECT_EQ(codeOf([&] { writer.addProductInfoBySAPCode("QPRO", parser, root, ""); }), 111);
}

TEST_F(NativeAppProductInfoTest, AddProductInfoWritesMatchingCopiesUntilOneDiffers) {
    makeCopy("/Applications/A/Quillon Pro.app", fixture::kDocumentBundleId, "3.1", "A", {fixture::kCpuArm64});
    makeCopy("/Applications/B/Quillon Pro.app", fixture::kDocumentBundleId, "4.1", "B", {fixture::kCpuArm64});
    // An empty code, an empty version or a non-mac platform is rejected with 103 before any copy
    // is written.
    EXPECT_EQ(codeOf([&] { writer.addProductInfo("", "3.0", "macarm64", parser, root, ""); }), 103);
    EXPECT_EQ(codeOf([&] { writer.addProductInfo("QPRO", "", "macarm64", parser, root, ""); }), 103);
    EXPECT_EQ(codeOf([&] { writer.addProductInfo("QPRO", "3.0", "win32", parser, root, ""); }), 103);
    // The upper-case platform passes the argument check. Copy A, whose version 3.1 yields 3.0, is
    // written; the call then ends with 111 at copy B. The element written before the throw stays
    // in the document.
    EXPECT_EQ(codeOf([&] { writer.addProductInfo("QPRO", "3.0", "MACARM64", parser, root, ""); }), 111);
    const auto written = lines();
    EXPECT_EQ(std::count(written.begin(), written.end(), "  ProductInfo"), 1);
    EXPECT_NE(std::find(written.begin(), written.end(), "    DisplayName=A"), written.end());
}

// The short form writes only SAPCode, an empty CodexVersion and Platform. It reports QPRO whatever
// code was passed in.
TEST_F(NativeAppProductInfoTest, ShortEntriesWriteEmptyFieldsToo) {
    makeCopy("/Applications/Quillon Pro.app", fixture::kDocumentBundleId, "", "", {fixture::kCpuX86_64});
    writer.addProductInfoBySAPCode("anything", parser, root, "");
    EXPECT_EQ(lines(), (std::vector<std::string>{"ProductsInfo", "  ProductInfo", "    SAPCode=QPRO",
                                                 "    CodexVersion=", "    Platform=osx10-64"}));
}

}  // namespace
