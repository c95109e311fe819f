/*
 * Checks that a Logger sends each record to every target registered under its name in the shared
 * LogTargetRegistry, with the logger's four columns, the two tags and the formatted text.
 * addTarget opens a target and registers it only if it opens. A Logger built afterwards with the
 * same name reaches those targets. CapturingTarget keeps each record as one string and counts
 * opens, so the tests compare strings, and its shared order list shows which target was called
 * first. Each test uses its own target name, since the registry is one instance for the whole
 * process.
 */
#include "logging/logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/log_target_default.h"
#include "logging/log_target_registry.h"
#include "tests/fixtures/mac_fixture.h"

namespace {

// A file target that keeps its lines in memory, one record per entry: "level|c1|...|c6|text".
class CapturingTarget : public orlo::LogTargetDefault {
public:
    // Makes /tmp/capture and sets the file "<name>.log" there before the target is registered;
    // opens chooses whether open may succeed.
    explicit CapturingTarget(const char* name, bool opens = true) : orlo::LogTargetDefault(name), opens_(opens) {
        fixture::makeDirs("/tmp/capture");
        initLogFile((std::string(name) + ".log").c_str(), "/tmp/capture");
    }
    // Counts every call, failing ones included; with opens_ false it reports failure without
    // calling the base open, which is how the registry's refusal is tested.
    bool open() override {
        ++opens;
        return opens_ && orlo::LogTargetDefault::open();
    }
    int logMessage(int level, const char* c1, const char* c2, const char* c3, const char* c4, const char* c5,
                   const char* c6, const char* format, va_list* args, int64_t stamp, bool lock) override {
        // With no argument list the format is kept as given, so text passed by logTo shows up
        // unformatted, "%d" included; formatted text is cut at 511 characters by the buffer.
        std::string text = format;
        if (args != nullptr) {
            char buffer[512];
            vsnprintf(buffer, sizeof buffer, format, *args);
            text = buffer;
        }
        // A null column is written as "<null>", so an expectation with empty fields proves the
        // logger passed empty strings, not null.
        auto col = [](const char* c) { return c == nullptr ? std::string("<null>") : std::string(c); };
        records.push_back(std::to_string(level) + "|" + col(c1) + "|" + col(c2) + "|" + col(c3) + "|" + col(c4) + "|" +
                          col(c5) + "|" + col(c6) + "|" + text);
        // order is shared by all instances and never cleared here; a test clears it before the
        // calls it checks.
        order.push_back(this);
        (void)stamp;
        (void)lock;
        return 1;
    }
    std::vector<std::string> records;
    int opens = 0;
    static std::vector<CapturingTarget*> order;

private:
    bool opens_;
};
std::vector<CapturingTarget*> CapturingTarget::order;

// No target carries this name; the call must simply return, and reaching SUCCEED is the pass.
TEST(Logger, NameWithoutTargetsWritesNothing) {
    orlo::Logger logger("Nobody");
    logger.info("into the void %d", 1);
    SUCCEED();
}

TEST(Logger, TwoTargetsUnderOneNameBothGetEveryRecordWithArguments) {
    CapturingTarget first("Twin");
    CapturingTarget second("Twin");
    orlo::LogTargetRegistry* registry = orlo::LogTargetRegistry::instance();
    ASSERT_EQ(registry->addTarget(&first), 1);
    ASSERT_EQ(registry->addTarget(&second), 1);
    orlo::Logger logger("Twin", "1", "2", "3", "4");
    // Cleared after registration so only the two calls below are counted: two records for each of
    // two targets gives four entries.
    CapturingTarget::order.clear();
    logger.info("%s has %d items at %.1f", "cart", 42, 2.5);
    logger.log(50, "T1", "T2", "%s-%s", "a", "b");
    ASSERT_EQ(first.records.size(), 2u);
    ASSERT_EQ(second.records.size(), 2u);
    // info is level 30; the constructor's columns fill columns 1 to 4 and the empty tags leave 5
    // and 6 blank.
    EXPECT_EQ(first.records[0], "30|1|2|3|4|||cart has 42 items at 2.5");
    EXPECT_EQ(second.records[0], first.records[0]);
    // log takes its level and both tags directly, and the tags fill columns 5 and 6.
    EXPECT_EQ(first.records[1], "50|1|2|3|4|T1|T2|a-b");
    EXPECT_EQ(second.records[1], first.records[1]);
    ASSERT_EQ(CapturingTarget::order.size(), 4u);
    // Each record goes first to the target registered first.
    EXPECT_EQ(CapturingTarget::order[0], &first);
    EXPECT_EQ(CapturingTarget::order[1], &second);
}

TEST(Logger, RealFileTargetsUnderOneNameBothFormatTheArguments) {
    fixture::makeDirs("/tmp/twins");
    orlo::LogTargetDefault a("Pair");
    orlo::LogTargetDefault b("Pair");
    ASSERT_TRUE(a.initLogFile("a.log", "/tmp/twins"));
    ASSERT_TRUE(b.initLogFile("b.log", "/tmp/twins"));
    orlo::LogTargetRegistry::instance()->addTarget(&a);
    orlo::LogTargetRegistry::instance()->addTarget(&b);
    orlo::Logger logger("Pair", "1", "2", "3", "4");
    // Both files must hold the whole formatted text with this 300-character argument, so the
    // second target must still read the arguments after the first has formatted them.
    std::string longArg(300, 'z');
    logger.warn("W", "value %d and %s", 7, longArg.c_str());
    for (const char* path : {"/tmp/twins/a.log", "/tmp/twins/b.log"}) {
        std::string content = fixture::readFile(path);
        // The file line puts the level in brackets and the fields between " | " separators; warn's
        // tag W is the fifth field, and the empty sixth leaves two spaces.
        EXPECT_NE(content.find("[WARN] | 1 | 2 | 3 | 4 | W |  | "), std::string::npos) << path;
        EXPECT_NE(content.find("value 7 and " + longArg + "\n"), std::string::npos) << path;
    }
}

TEST(Registry, SameTargetTwiceIsOpenedTwiceListedOnce) {
    CapturingTarget target("Once");
    orlo::LogTargetRegistry* registry = orlo::LogTargetRegistry::instance();
    EXPECT_EQ(registry->addTarget(&target), 1);
    EXPECT_EQ(registry->addTarget(&target), 1);
    // Each addTarget opens the target again, yet the reference count and the list show one
    // registration.
    EXPECT_EQ(target.opens, 2);
    EXPECT_EQ(target.refCount(), 1);
    EXPECT_EQ(registry->targets("Once").size(), 1u);
}

TEST(Registry, TargetThatDoesNotOpenIsNotRegistered) {
    CapturingTarget good("Mixed");
    CapturingTarget bad("Mixed", false);
    orlo::LogTargetRegistry* registry = orlo::LogTargetRegistry::instance();
    EXPECT_EQ(registry->addTarget(&good), 1);
    // A target whose open fails and a null target are both refused with 0, so the logger below
    // reaches only the good target.
    EXPECT_EQ(registry->addTarget(&bad), 0);
    EXPECT_EQ(registry->addTarget(nullptr), 0);
    orlo::Logger("Mixed").info("x");
    EXPECT_EQ(good.records.size(), 1u);
    EXPECT_TRUE(bad.records.empty());
}

TEST(Registry, LogToWritesTextUnformatted) {
    CapturingTarget target("Plain");
    orlo::LogTargetRegistry::instance()->addTarget(&target);
    // The second call has a null name and reaches no target.
    orlo::LogTargetRegistry::instance()->logTo("Plain", 30, "a", "b", "c", "d", "", "", "100%d done", 0);
    orlo::LogTargetRegistry::instance()->logTo(nullptr, 30, "a", "b", "c", "d", "", "", "dropped", 0);
    ASSERT_EQ(target.records.size(), 1u);
    EXPECT_EQ(target.records[0], "30|a|b|c|d|||100%d done");
}

TEST(Logger, NullTagsAndModules) {
    CapturingTarget target("Tags");
    orlo::LogTargetRegistry::instance()->addTarget(&target);
    orlo::Logger logger("Tags", "1", "2", "3", "4");
    // A null tag in warn is written as empty, but a null tag in warnModule, a null module or a
    // null format drops the record, leaving two of five.
    logger.warn(nullptr, "warn %d", 1);
    logger.warnModule("M", nullptr, "dropped");
    logger.errorModule(nullptr, "T", "dropped");
    logger.info(nullptr);
    logger.log(30, nullptr, nullptr, "log");
    ASSERT_EQ(target.records.size(), 2u);
    EXPECT_EQ(target.records[0], "40|1|2|3|4|||warn 1");
    EXPECT_EQ(target.records[1], "30|1|2|3|4|||log");
}

TEST(Logger, ModuleReplacesColumnFourForOneRecord) {
    CapturingTarget target("Mod");
    orlo::LogTargetRegistry::instance()->addTarget(&target);
    orlo::Logger logger("Mod", "1", "2", "3", "4");
    // The module replaces column 4, "4" becoming "X", for that record only, and the plain trace
    // after it has "4" again; traceModule is level 10, and errorModule is 50 with its tag in
    // column 5.
    logger.traceModule("X", "m %d", 1);
    logger.errorModule("X", "TAG", "e");
    logger.trace("t");
    ASSERT_EQ(target.records.size(), 3u);
    EXPECT_EQ(target.records[0], "10|1|2|3|X|||m 1");
    EXPECT_EQ(target.records[1], "50|1|2|3|X|TAG||e");
    EXPECT_EQ(target.records[2], "10|1|2|3|4|||t");
}

TEST(Logger, SettersCopyNonNullOnly) {
    // Null columns given to the constructor become empty strings.
    orlo::Logger logger("S", nullptr, "two", nullptr, nullptr);
    EXPECT_EQ(logger.column1(), "");
    EXPECT_EQ(logger.column2(), "two");
    EXPECT_TRUE(logger.setColumn1("one"));
    // A setter given null returns false and leaves the column as it was.
    EXPECT_FALSE(logger.setColumn3(nullptr));
    EXPECT_TRUE(logger.setColumn4("four"));
    EXPECT_EQ(logger.column1(), "one");
    EXPECT_EQ(logger.column3(), "");
    EXPECT_EQ(logger.column4(), "four");
}

// A logger that overrides logV sees every record of the first seven operations.
class CountingLogger : public orlo::Logger {
public:
    CountingLogger() : orlo::Logger("Counting") {}
    // Counts each call and passes it on, so the count shows which logging methods route through
    // the virtual logV.
    void logV(int level, const char* tag1, const char* tag2, const char* format, va_list args) override {
        ++seen;
        orlo::Logger::logV(level, tag1, tag2, format, args);
    }
    int seen = 0;
};

TEST(Logger, FirstSevenOperationsPassThroughLogV) {
    CountingLogger logger;
    logger.trace("1");
    logger.debug("2");
    logger.info("3");
    logger.warn("", "4");
    logger.error("", "5");
    logger.fatal("", "6");
    logger.log(30, "", "", "7");
    // infoModule does not reach logV, so the count stays 7.
    logger.infoModule("M", "not counted");
    EXPECT_EQ(logger.seen, 7);
}

TEST(Logger, UtilitiesWriteThroughTheAbstractInterface) {
    CapturingTarget target("Abstract");
    orlo::LogTargetRegistry::instance()->addTarget(&target);
    orlo::Logger logger("Abstract", "1", "2", "3", "4");
    orlo::AbstractLogger* asAbstract = &logger;
    // Called through the base pointer, log still fills the Logger's four columns; the second tag
    // lands in column 6.
    asAbstract->log(40, "", "FileUtils", "report %s", "here");
    ASSERT_EQ(target.records.size(), 1u);
    EXPECT_EQ(target.records[0], "40|1|2|3|4||FileUtils|report here");
}

}  // namespace
