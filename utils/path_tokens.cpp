/*
 * Maps path type names to folders and expands bracketed tokens such as "[Library]/Fonts" in path
 * text. getPathForPathType answers each type either with a template that holds further tokens or
 * with a folder looked up in the local domain; the user variants are computed while a
 * SwitchToLoginUser object is alive. PathTokenExpander replaces the innermost token before each
 * ']' in turn, resolving names through getPathForPathType and caching each name's expanded value;
 * tokens it cannot resolve stay in the text.
 */
#include "utils/path_tokens.h"

#include "platform/standard_folders.h"
#include "utils/special_folders.h"

namespace {

// The user variants are taken as the console user, as a Mac does for folders of the user domain.
bool expandedAsConsoleUser(const std::string& text, std::string& out) {
    // The guard lives until the expansion returns, so every token in the template is resolved
    // under it.
    SwitchToLoginUser asConsoleUser;
    return expandPathTokens(text, out, false);
}

bool localFolder(int kind, std::string& out) { return urlsForDirectoryFirstPath(kind, out); }

}  // namespace

bool urlsForDirectoryFirstPath(int searchPathDirectory, std::string& out) {
    return platform::standardFolderPath(platform::kLocalDomainMask, searchPathDirectory, out);
}

bool getPathForPathType(const std::string& type, std::string& out) {
    // Cleared first, so an unknown or unfound type leaves `out` empty.
    out.clear();
    bool ok = true;
    // Types answered with a template keep tokens such as "[Library]"; the expander that asked
    // resolves them in its later passes.
    if (type == "OmbixCommon")
        out = "[Common]/Ombix";
    else if (type == "OmbixProgramFiles")
        out = "[ProgramFiles]";
    else if (type == "Utilities")
        out = "[ProgramFiles]/Utilities";
    else if (type == "FontsFolder")
        out = "[Library]/Fonts";
    else if (type == "Common")
        out = "[Library]/Application Support";
    else if (type == "ProgramFiles")
        ok = localFolder(platform::kApplicationDirectory, out);
    else if (type == "SharedApplicationData")
        out = "[Common]";
    else if (type == "SharedDocuments")
        ok = localFolder(platform::kUserDirectory, out);
    else if (type == "Library")
        ok = localFolder(platform::kLibraryDirectory, out);
    else if (type == "LibraryPreferences")
        out = "[Library]/Preferences";
    else if (type == "ScriptingAdditions")
        out = "[Library]/ScriptingAdditions";
    else if (type == "InternetPlugins")
        out = "[Library]/Internet Plug-Ins";
    else if (type == "ColorSyncProfiles")
        out = "[Library]/ColorSync";
    else if (type == "UserInternetPlugins")
        ok = expandedAsConsoleUser("[Library]/Internet Plug-Ins", out);
    else if (type == "UserPreferences")
        ok = expandedAsConsoleUser("[Library]/Preferences", out);
    else if (type == "UserCommon")
        ok = expandedAsConsoleUser("[Library]/Application Support", out);
    else if (type == "UserDocuments") {
        // Scoped to this branch: the folder lookup runs under the guard, which ends before the
        // emptiness check below.
        SwitchToLoginUser asConsoleUser;
        ok = localFolder(platform::kDocumentDirectory, out);
    } else if (type == "UserHome") {
        SwitchToLoginUser asConsoleUser;
        ok = localFolder(platform::kUserDirectory, out);
    } else if (type == "Temp")
        out = "/tmp";
    else
        ok = false;
    // A type whose folder is not found must fail, so that its token stays in the path:
    // an empty folder would turn "[Type]/X" into "/X".
    if (!ok || out.empty()) {
        out.clear();
        return false;
    }
    return true;
}

bool expandPathTokens(const std::string& in, std::string& out, bool flag) {
    PathTokenExpander expander('[', ']', flag);
    out = expander.expand(in);
    // An empty result, as from empty input, counts as failure.
    return !out.empty();
}

bool PathTokenExpander::lookupPathType(const std::string& name, std::string& value) {
    return getPathForPathType(name, value);
}

bool PathTokenExpander::resolveToken(const std::string& name, std::string& value) {
    auto cached = cache_.find(name);
    if (cached != cache_.end()) {
        value = cached->second;
        return true;
    }
    // On a first lookup the raw value, tokens and all, goes back to the caller while its expanded
    // form is cached; later hits return the cached expanded text. Example: "Common" first returns
    // "[Library]/Application Support", afterwards the cached folder path.
    if (!lookupPathType(name, value)) return false;
    cache_[name] = expand(value);
    return true;
}

std::string PathTokenExpander::expand(const std::string& in) {
    std::string result = in;
    std::string::size_type close = result.find(closeChar_);
    if (close == std::string::npos) return result;
    const int kMaxPasses = 30;
    int pass = 1;
    for (;;) {
        // The nearest '[' before this ']' opens the innermost token. With close at 0, close - 1
        // would wrap to npos and rfind would search the whole text, so no opener is taken instead.
        std::string::size_type open = close == 0 ? std::string::npos : result.rfind(openChar_, close - 1);
        bool replaced = false;
        if (open != std::string::npos) {
            std::string value;
            if (resolveToken(result.substr(open + 1, close - open - 1), value)) {
                result.replace(open, close - open + 1, value);
                replaced = true;
            }
        } else {
            // A ']' without an opener resets the pass count; otherwise the count caps consecutive
            // rounds at 30.
            pass = 1;
        }
        // After a replacement the search restarts at the beginning, because the inserted value may
        // hold new tokens; after an unresolved token it moves past this ']', leaving the token in
        // place. Trace: "[Temp]/x" finds ']' at 5 and '[' at 0, becomes "/tmp/x", and no ']'
        // remains.
        close = replaced ? result.find(closeChar_) : result.find(closeChar_, close + 1);
        if (close == std::string::npos || pass == kMaxPasses) break;
        ++pass;
    }
    return result;
}
