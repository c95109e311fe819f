// The floor of `--list`: what the listing's fixed design costs with nothing of ours around it.
// Per recorded product it does exactly the database work the tool's design requires (the
// outer connection's product list and reference checks, then one read-only connection per
// listed product with the busy timeout and the schema check, the same SQL texts run through
// sqlite3_exec, the close), writes the one log line the design writes per product, and prints
// the table of the products it kept. No query layer, no documents, no record maps: plain
// buffers and SQLite. list_bench.sh times the tool against it.
//
//   list_floor DATABASE LOGFILE
//
// It reads the databases list_bench.sh generates (plain install folders, no alias or bookmark
// data, no app-store products); a database using those fails with exit status 2 rather than
// being listed differently from the tool. Exit status 1 when the database cannot be read.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "logging/log_limits.h"

namespace {

const int kBusyTimeoutMs = 1000;

[[noreturn]] void fail(int status, const char* what) {
    fprintf(stderr, "list_floor: %s\n", what);
    exit(status);
}

// The rows of one SELECT, column by column, each row's cells in order.
struct Rows {
    int columns = 0;
    std::vector<std::string> cells;
    size_t count() const { return columns ? cells.size() / columns : 0; }
    const std::string& at(size_t row, int column) const { return cells[row * columns + column]; }
};

int collectRow(void* out, int columnCount, char** values, char**) {
    Rows* rows = static_cast<Rows*>(out);
    rows->columns = columnCount;
    for (int i = 0; i < columnCount; ++i) rows->cells.emplace_back(values[i] ? values[i] : "");
    return 0;
}

int countRow(void* out, int columnCount, char** values, char**) {
    if (columnCount == 1) *static_cast<int*>(out) = values[0] ? atoi(values[0]) : 0;
    return 0;
}

const char* familyText(int family) {
    static const char* const kTexts[] = {"32Bit", "64Bit", "Arm64Bit"};
    return family >= 0 && family <= 2 ? kTexts[family] : "";
}

int familyOf(const std::string& text) {
    if (text == "32Bit") return 0;
    if (text == "64Bit") return 1;
    if (text == "Arm64Bit") return 2;
    return 3;
}

// The family a platform name is looked up under.
int familyOfPlatform(const std::string& platform) {
    std::string upper = platform;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (upper == "WIN32" || upper == "OSX10" || upper == "OSX") return 0;
    if (upper == "WINARM64") return 2;
    return 1;
}

void appendQuoted(std::string& sql, const std::string& value) {
    sql += '\'';
    for (char c : value) {
        if (c == '\'') sql += '\'';
        sql += c;
    }
    sql += '\'';
}

class Connection {
public:
    explicit Connection(const char* path) {
        if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) fail(1, "cannot open the database");
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        int count = -1;
        exec("select count(*) from sqlite_master", countRow, &count);
        exec("select count(*) from pim_meta", countRow, &count);
        Rows version;
        exec("SELECT * FROM pim_meta WHERE Key == 'schema_version'", collectRow, &version);
        exec("SELECT * FROM pim_meta WHERE Key == 'schema_compatibility_version'", collectRow, &version);
    }
    ~Connection() { sqlite3_close(db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void exec(const char* sql, int (*callback)(void*, int, char**, char**), void* argument) {
        if (sqlite3_exec(db, sql, callback, argument, nullptr) != SQLITE_OK) fail(1, "a statement failed");
    }

    // SELECT  columns  FROM table WHERE [Key == 'key' AND ]ProcessorFamily == .. AND
    // ProductVersion == .. AND SAPCode == .., the tool's text for a product's rows.
    Rows select(const char* columns, const char* table, const char* key, const std::string& sap,
                const std::string& version, int family) {
        sql.assign("SELECT  ").append(columns).append("  FROM ").append(table).append(" WHERE ");
        if (key) {
            sql += "Key == ";
            appendQuoted(sql, key);
            sql += " AND ";
        }
        if (family >= 0 && family <= 2) {
            sql += "ProcessorFamily == ";
            appendQuoted(sql, familyText(family));
            sql += " AND ";
        }
        sql += "ProductVersion == ";
        appendQuoted(sql, version);
        sql += " AND SAPCode == ";
        appendQuoted(sql, sap);
        Rows rows;
        exec(sql.c_str(), collectRow, &rows);
        return rows;
    }

    // The product's stored value of `key`; false when none is stored.
    bool meta(const char* key, const std::string& sap, const std::string& version, int family, std::string& value) {
        Rows rows = select("Value", "product_installation_meta_info", key, sap, version, family);
        if (rows.count() == 0) return false;
        value = rows.at(0, 0);
        return true;
    }
    std::string metaOr(const char* key, const std::string& sap, const std::string& version, int family,
                       const std::string& fallback) {
        std::string value;
        return meta(key, sap, version, family, value) && !value.empty() ? value : fallback;
    }

    size_t referencing(const std::string& sap, const std::string& version, int family) {
        return select("ReferencingSAPCode, ReferencingProductVersion, ReferencingProcessorFamily, Type",
                      "product_reference_info", nullptr, sap, version, family)
            .count();
    }

private:
    sqlite3* db = nullptr;
    std::string sql;
};

struct Listed {
    std::string name, sap, baseVersion, version, platform;
    bool visible;
};

class LogFile {
public:
    explicit LogFile(const char* path) : fd(open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {
        if (fd < 0) fail(1, "cannot open the log file");
    }
    ~LogFile() { close(fd); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // One line in the tool's layout: local time with milliseconds, level, columns, message.
    void line(const char* component, const std::string& message) {
        timeval now;
        gettimeofday(&now, nullptr);
        tm local;
        localtime_r(&now.tv_sec, &local);
        char stamp[64];
        size_t length = strftime(stamp, sizeof stamp, "%x %X", &local);
        snprintf(stamp + length, sizeof stamp - length, ":%03d", static_cast<int>(now.tv_usec / 1000));
        char head[256];
        snprintf(head, sizeof head, "%s | [INFO] | %d | OAMEE | OKD | %s |  | OKD | %ld | %d | ", stamp,
                 static_cast<int>(getpid()), component, static_cast<long>(syscall(SYS_gettid)),
                 static_cast<int>(geteuid()));
        std::string text = head + message + "\n";
        if (write(fd, text.data(), text.size()) < 0) fail(1, "cannot write the log file");
    }

private:
    int fd;
};

bool exists(const std::string& path) {
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

bool inTrash(const std::string& path) {
    return path.find("/.Trash/") != std::string::npos || path.find("/.Trashes/") != std::string::npos;
}

// The plain install folder, after the alias and bookmark reads that find no data; "" when the
// product has no usable folder.
std::string installFolder(Connection& db, const std::string& sap, const std::string& version, int family) {
    std::string data;
    if (db.meta("installDirAliasData", sap, version, family, data) && !data.empty())
        fail(2, "alias data is not handled");
    if (db.meta("installDirBookmarkData", sap, version, family, data) && !data.empty())
        fail(2, "bookmark data is not handled");
    std::string folder;
    db.meta("InstallDir", sap, version, family, folder);
    return exists(folder) && !inTrash(folder) ? folder : std::string();
}

// One listed product described through its own connection, as the design does it; false when
// the product is left out.
bool describe(const char* database, LogFile& log, const std::string& sap, const std::string& version,
              const std::string& platform, Listed& out) {
    const int family = familyOfPlatform(platform);
    Connection db(database);
    Rows status = db.select("Status", "product_installation_info", nullptr, sap, version, family);
    if (status.count() == 0 || atoi(status.at(0, 0).c_str()) != 1) return false;
    if (installFolder(db, sap, version, family).empty()) return false;
    if (db.metaOr("isUWPProduct", sap, version, family, "") == "true") fail(2, "app-store products are not handled");

    std::string languages, baseVersion, buildVersion, name, storedPlatform;
    db.meta("InstallLang", sap, version, family, languages);
    if (!db.meta("BaseVersion", sap, version, family, baseVersion)) baseVersion = version;
    db.meta("BuildVersion", sap, version, family, buildVersion);
    db.meta("Name", sap, version, family, name);
    db.meta("Platform", sap, version, family, storedPlatform);
    const std::string isUWPProduct = db.metaOr("isUWPProduct", sap, version, family, "false");
    const std::string isVisibleProduct = db.metaOr("isVisibleProduct", sap, version, family, "true");
    const std::string buildGuid = db.metaOr("BuildGuid", sap, version, family, "");

    const std::string folder = installFolder(db, sap, version, family);
    log.line("QZPIMDBHelper", "Install Directory received from the DB(DBHelper) is " + folder);
    std::string data, launchPath;
    if (db.meta("launchPathAliasData", sap, version, family, data) && !data.empty())
        fail(2, "alias data is not handled");
    if (db.meta("launchPathBookmarkData", sap, version, family, data) && !data.empty())
        fail(2, "bookmark data is not handled");
    db.meta("AppLaunch", sap, version, family, launchPath);

    const std::string productPlatform = storedPlatform.empty() ? platform : storedPlatform;
    if (productPlatform != platform || inTrash(launchPath)) return false;
    if (!launchPath.empty() && productPlatform == "macuniversal")
        db.select("PackageName, PackageVersion", "package_installation_info", nullptr, sap, version, family);
    db.referencing(sap, baseVersion, family);
    std::string value;
    db.meta("OMTConfig.path", sap, version, family, value);
    db.meta("FerroxConfig", sap, version, family, value);
    db.meta("ZypPluginConfig", sap, version, family, value);
    db.meta("modules", sap, version, family, value);

    out = Listed{name, sap, baseVersion, version, productPlatform, isVisibleProduct == "true"};
    return true;
}

// The tool's record order: code, base version and platform joined, byte by byte.
bool before(const Listed& a, const Listed& b) {
    return (a.sap + a.baseVersion + a.platform) < (b.sap + b.baseVersion + b.platform);
}

std::string table(const std::vector<Listed>& products) {
    std::vector<std::vector<std::string>> rows = {{"Name", "SapCode", "BaseVersion", "Version"}};
    for (const Listed& p : products)
        if (p.visible) rows.push_back({p.name, p.sap, p.baseVersion, p.version});
    size_t widths[4] = {0, 0, 0, 0};
    for (const auto& row : rows)
        for (int c = 0; c < 4; ++c) widths[c] = std::max(widths[c], row[c].size() + 6);
    std::string text = "\n";
    bool header = true;
    for (const auto& row : rows) {
        for (int c = 0; c < 3; ++c) text += row[c] + std::string(widths[c] - row[c].size(), ' ');
        text += row[3] + "\n";
        if (header) text += std::string(text.size(), '-') + "\n";
        header = false;
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: list_floor DATABASE LOGFILE\n");
        return 2;
    }
    const char* database = argv[1];
    LogFile log(argv[2]);

    std::vector<Listed> listed;
    {
        Connection db(database);
        Rows all;
        db.exec("SELECT  SAPCode, ProductVersion, ProcessorFamily, Status  FROM product_installation_info", collectRow,
                &all);
        std::vector<size_t> topLevel;
        for (size_t i = 0; i < all.count(); ++i) {
            const int family = familyOf(all.at(i, 2));
            if (family <= 2 && db.referencing(all.at(i, 0), all.at(i, 1), family) == 0) topLevel.push_back(i);
        }
        std::vector<std::string> platforms;
        for (size_t i : topLevel) {
            const int family = familyOf(all.at(i, 2));
            std::string platform = family != 0 ? "osx10-64" : "osx10";
            db.meta("Platform", all.at(i, 0), all.at(i, 1), family, platform);
            platforms.push_back(platform);
        }
        for (size_t k = 0; k < topLevel.size(); ++k) {
            const std::string& sap = all.at(topLevel[k], 0);
            const std::string& version = all.at(topLevel[k], 1);
            const std::string& platform = platforms[k];
            std::string baseVersion;
            if (!db.meta("BaseVersion", sap, version, familyOfPlatform(platform), baseVersion)) baseVersion = version;
            if (db.referencing(sap, baseVersion, familyOfPlatform(platform)) != 0) continue;
            Listed product;
            if (describe(database, log, sap, version, platform, product)) listed.push_back(product);
        }
    }

    std::stable_sort(listed.begin(), listed.end(), before);
    listed.erase(std::unique(listed.begin(), listed.end(),
                             [](const Listed& a, const Listed& b) { return !before(a, b) && !before(b, a); }),
                 listed.end());
    const std::string text = table(listed);
    // The log keeps a record's first characters only; the console gets the whole table, as the
    // tool prints a listing longer than one record in full.
    log.line("OmbixUninstaller", text.substr(0, orlo::kMaxMessageLength));
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fputc('\n', stdout) == EOF) {
        fail(1, "cannot write the table");
    }
    return 0;
}
