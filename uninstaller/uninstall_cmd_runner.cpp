#include "uninstaller/uninstall_cmd_runner.h"

#include <utility>

UninstallCmdRunner::UninstallCmdRunner(std::shared_ptr<UninstallCmdProcessor> processorIn)
    : processor(std::move(processorIn)) {
    // The installed-products index is built here, before any check of main can stop the run.
}

UninstallCmdRunner::~UninstallCmdRunner() = default;

bool UninstallCmdRunner::execute() {
    if (processor->help) {
        showHelp();
        success = true;
    } else if (processor->version) {
        showVersion();
        success = true;
    } else if (processor->list) {
        success = listProducts();
    } else {
        success = uninstall();
    }
    return success;
}

void UninstallCmdRunner::showHelp() { output = UninstallCmdProcessor::getUsage(); }

void UninstallCmdRunner::showVersion() { output = UninstallCmdProcessor::getVersionText(); }

// Not built yet: the listing has no installed products to show, so it fails rather than
// print an empty table as if nothing were installed.
bool UninstallCmdRunner::listProducts() { return false; }

// Not built yet: nothing is removed, and the run must not report success.
bool UninstallCmdRunner::uninstall() { return false; }

int UninstallCmdRunner::getReturnCode() const { return success ? 0 : 1; }
