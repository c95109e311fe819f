// The command line as the tool reads it: CommandLineParser, then UninstallCmdProcessor's
// parsing and checks. Arguments are the input cut at NUL. The processor looks up the
// configuration path, so this target runs inside the sandbox.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "uninstaller/log_hook.h"
#include "uninstaller/uninstall_cmd_processor.h"
#include "utils/command_line_parser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::installUtilitySinks();
    logHook = &fuzzsupport::formatAndDrop;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> args = fuzzsupport::argumentsOf(data, size);
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    CommandLineParser parser;
    parser.parse(argc, argv.data());

    UninstallCmdProcessor processor(argc, argv.data());
    // A refused command line always tells the user why.
    if (!processor.valid && processor.message.empty()) __builtin_trap();
    // A usable one states exactly one thing to do.
    if (processor.valid && !(processor.help || processor.version || processor.list || processor.isUninstall))
        __builtin_trap();
    return 0;
}
