// Who the tool is and what it looks for by name: the texts that its usage, version, log and
// searches share, each written here once.
#pragma once

namespace ToolIdentity {

// The tool's name, as its usage, version text, log records and exit line give it.
constexpr char kToolName[] = "OmbixUninstaller";
// The version text of --version and of the log's start banner.
constexpr char kToolVersion[] = "1.0.0.7";

// The tool's log file, and its folder in the console user's "Library/Logs": the suite's
// folder, and the product's inside it.
constexpr char kLogFileName[] = "QRApp.log";
constexpr char kLogFolder[] = "Nimbara/NBX";

// The lock file that admits one running instance of the tool, and the folder that holds it:
// one every Mac has and only root may change.
constexpr char kInstanceLockFolder[] = "/var/run";
constexpr char kInstanceLockFile[] = "OmbixUninstaller.lock";

// The desktop application's code; it is removed only by --all, after every other product.
constexpr char kDesktopAppCode[] = "ZNBD";
// The desktop application's folder in the suite's Utilities folder, its bundle there, and its
// executable inside that folder.
constexpr char kDesktopAppFolder[] = "NBX";
constexpr char kDesktopAppBundle[] = "Nimbara.app";
constexpr char kDesktopAppExecutable[] = "Nimbara.app/Contents/MacOS/Nimbara";
// The code of the desktop application's hidden service.
constexpr char kDesktopServiceCode[] = "ZNBDODS";

// The document product's code, and the bundle identifier of its professional edition, by
// which its installed copies are found.
constexpr char kDocumentProductCode[] = "QPRO";
constexpr char kDocumentBundleId[] = "com.ombix.QuillonPro";
// The identifier (and file name) of the remover tool inside the document product's bundle.
constexpr char kDocumentRemoverId[] = "com.ombix.quillon.remover";

}  // namespace ToolIdentity
