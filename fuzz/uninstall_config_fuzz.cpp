// The uninstall-configuration file as the tool reads it: the command line names it, the
// runner selects the products it lists from the installed ones and runs the uninstall loop
// with strategies that only record what they were asked to remove. The configuration path
// is looked up like any other, so this target runs inside the sandbox.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "uninstaller/log_hook.h"
#include "uninstaller/uninstall_cmd_runner.h"

namespace {

InstalledAppRecord installed(const std::string& code, const std::string& version, int installerType) {
    InstalledAppRecord record;
    record.attributes = {{"SAPCode", code}, {"BaseVersion", version}, {"Platform", "osx10-64"}};
    record.installerType = installerType;
    record.isVisible = true;
    return record;
}

const std::vector<InstalledAppRecord>& machine() {
    static const std::vector<InstalledAppRecord> records = {
        installed("ABCD", "1.0", 1),
        installed("ABCD", "2.0", 1),
        installed("EFGH", "3.0", 2),
        installed("ZNBD", "6.1", 4),
    };
    return records;
}

class RecordingProduct : public BaseProduct {
public:
    explicit RecordingProduct(std::vector<std::string>& calls) : calls_(calls) {}
    bool uninstall(const std::map<std::string, std::string>& attributes) override {
        auto code = attributes.find("SAPCode");
        calls_.push_back(code == attributes.end() ? std::string() : code->second);
        return true;
    }

private:
    std::vector<std::string>& calls_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::installUtilitySinks();
    logHook = &fuzzsupport::formatAndDrop;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::MemoryFile file;
    const std::string option = "--uninstallConfigPath=" + file.hold(data, size);
    // The last byte decides --skipNotInstalled, so both ways of meeting a missing product run.
    const bool skip = size > 0 && (data[size - 1] & 1) != 0;
    std::vector<const char*> argv = {"OmbixUninstaller", option.c_str()};
    if (skip) argv.push_back("--skipNotInstalled");
    auto processor = std::make_shared<UninstallCmdProcessor>(static_cast<int>(argv.size()), argv.data());
    if (!processor->valid || !processor->isUninstall) __builtin_trap();

    std::vector<std::string> calls;
    UninstallCmdRunner runner(processor, std::make_unique<InstalledProductsIndex>(machine()),
                              [&calls](const InstalledAppRecord&) -> std::shared_ptr<BaseProduct> {
                                  return std::make_shared<RecordingProduct>(calls);
                              });
    const bool ok = runner.execute();
    // Only installed products are removed, never the desktop application, each at most once.
    std::map<std::string, int> seen;
    for (const std::string& code : calls) {
        if (code != "ABCD" && code != "EFGH") __builtin_trap();
        ++seen[code];
    }
    if (seen["ABCD"] > 2 || seen["EFGH"] > 1) __builtin_trap();
    if (ok && calls.empty()) __builtin_trap();
    if (!ok) (void)runner.getReturnCode();
    return 0;
}
