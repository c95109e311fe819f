// Carries out the validated command: help, version, the listing or the uninstall, building
// the text that main prints on the console and, after a failed uninstall, the exit code.
#pragma once

#include <memory>
#include <string>

#include "uninstaller/uninstall_cmd_processor.h"

class UninstallCmdRunner {
public:
    // Shares the processor; the installed products are read here, once per process.
    explicit UninstallCmdRunner(std::shared_ptr<UninstallCmdProcessor> processor);
    ~UninstallCmdRunner();
    UninstallCmdRunner(const UninstallCmdRunner&) = delete;
    UninstallCmdRunner& operator=(const UninstallCmdRunner&) = delete;

    // Runs the command once: help before version before list before uninstall. Returns true
    // on success (always for help, version and list); `success` keeps the result.
    bool execute();
    // Replace `output` with the usage text and the version text.
    void showHelp();
    void showVersion();
    // The exit code of a failed execute(); meaningful only after execute() returned false.
    int getReturnCode() const;

    // The selection (products with their strategies, and the removed, not-found and failed
    // sets), the installed-products index and the desktop application's version belong here
    // beside `output`; they come with the listing and the uninstall.

    // Text for the console, printed by main after the command.
    std::string output;
    std::shared_ptr<UninstallCmdProcessor> processor;
    bool success = false;

private:
    bool listProducts();
    bool uninstall();
};
