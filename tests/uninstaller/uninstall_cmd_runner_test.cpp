#include "uninstaller/uninstall_cmd_runner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::shared_ptr<UninstallCmdProcessor> process(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"/usr/local/bin/OmbixUninstaller"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return std::make_shared<UninstallCmdProcessor>(static_cast<int>(argv.size()), argv.data());
}

TEST(UninstallCmdRunnerTest, HelpReplacesOutputWithUsage) {
    UninstallCmdRunner runner(process({"--help", "--version", "--list"}));
    runner.output = "earlier text";
    EXPECT_TRUE(runner.execute());
    EXPECT_TRUE(runner.success);
    EXPECT_EQ(runner.output, UninstallCmdProcessor::getUsage());
}

TEST(UninstallCmdRunnerTest, VersionWinsOverList) {
    UninstallCmdRunner runner(process({"--version", "--list"}));
    EXPECT_TRUE(runner.execute());
    EXPECT_EQ(runner.output, "OmbixUninstaller version: \"1.0.0.7\"\n");
}

TEST(UninstallCmdRunnerTest, SharesTheProcessorWithItsCreator) {
    auto processor = process({"--help"});
    UninstallCmdRunner runner(processor);
    EXPECT_EQ(runner.processor, processor);
    EXPECT_EQ(processor.use_count(), 2);
}

}  // namespace
