// Carries out the validated command: help, version, the listing or the uninstall, building
// the text that main prints on the console and, after a failed uninstall, the exit code.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "uninstaller/base_product.h"
#include "uninstaller/exit_status.h"
#include "uninstaller/installed_products_index.h"
#include "uninstaller/okd_wrapper.h"
#include "uninstaller/uninstall_cmd_processor.h"

// A record that stands for a product by code, version and platform only (one that is not
// installed, or a refused request). It is visible, so the summary names it, and has no
// installer type, so nothing is ever removed through it.
InstalledAppRecord makeInstalledAppRecord(const std::string& code, const std::string& version,
                                          const std::string& platform);

class UninstallCmdRunner {
public:
    // Makes the removal strategy of a selected record; null passes the record over.
    typedef std::function<std::shared_ptr<BaseProduct>(const InstalledAppRecord&)> StrategyFactory;

    // Shares the processor; the installed products are read here, once per process.
    explicit UninstallCmdRunner(std::shared_ptr<UninstallCmdProcessor> processor);
    // Works on the given index and makes strategies with `makeStrategy` instead of the
    // removal engines of each installer type.
    UninstallCmdRunner(std::shared_ptr<UninstallCmdProcessor> processor, std::unique_ptr<InstalledProductsIndex> index,
                       StrategyFactory makeStrategy);
    ~UninstallCmdRunner();
    UninstallCmdRunner(const UninstallCmdRunner&) = delete;
    UninstallCmdRunner& operator=(const UninstallCmdRunner&) = delete;

    // Runs the command once: help before version before list before uninstall. Returns true
    // on success (always for help, version and list); `success` keeps the result.
    bool execute();
    // Replace `output` with the usage text and the version text.
    void showHelp();
    void showVersion();
    // The exit code of a failed execute(): 1 when the installed products could not be read,
    // else 2 when a requested product is not installed, else 3 (some removed, some failed) or
    // 1 (nothing removed) when products failed, else 2 for a failed uninstall-configuration
    // run, else 0.
    ExitStatus getReturnCode() const;

    // Puts the products of the filter into `products`. False for an uninstall that names the
    // desktop application or (without skipNotInstalled) a product that is not installed; the
    // selection is then empty and `failed` or `notFound` says why.
    bool selectProducts();
    // Puts the products of an uninstall-configuration file into `products`. False when the
    // file cannot be read (the output names the call that failed and its error), does not
    // parse ("Invalid XML" in the output), names the desktop application, or (without
    // skipNotInstalled) a product that is not installed.
    bool loadUninstallXML(const std::string& path);

    // The --list command: the selection as a table, or as XML for the format "XML". Always true.
    bool listProducts();
    // The visible selection, without the desktop application, as an uninstall-configuration
    // document; false (text unchanged) when the document cannot be built.
    bool listProductsAsXML(std::string& text);
    // The visible selection as a table; the text stays unchanged when the table cannot be set up.
    void listProductsAsTable(std::string& text);

    // Selects, attaches strategies, removes in RecordLess order (the desktop application last,
    // with --all only) and appends the summary. True when nothing failed.
    bool uninstall();
    // Removes every selected product that has a strategy, except the desktop application.
    // False when any removal failed; an empty selection is false too ("Nothing to uninstall").
    bool uninstallProducts();
    // Appends the not-found, removed and failed blocks to `output`.
    void buildSummary();

    // The selection; strategies are attached by the uninstall.
    std::map<InstalledAppRecord, std::shared_ptr<BaseProduct>, RecordLess> products;
    std::set<InstalledAppRecord, RecordLess> removed;
    std::set<InstalledAppRecord, RecordLess> notFound;
    std::set<InstalledAppRecord, RecordLess> failed;
    // Text for the console, printed by main after the command.
    std::string output;
    // The desktop application's "BaseVersion", or "" when it is not installed.
    std::string desktopAppVersion;
    std::shared_ptr<UninstallCmdProcessor> processor;
    std::unique_ptr<InstalledProductsIndex> index;
    bool success = false;

private:
    // Tells the user that the installed products could not be read (console and log).
    void reportUnreadableDatabase();
    // Refuses a request that names the desktop application: the console message and a failed entry.
    void refuseDesktopApp();
    // Records a product of the request that is not installed; true when the selection may go on.
    bool recordNotFound(const std::string& code, const std::string& version);

    StrategyFactory makeStrategy_;
};
