/*
 * Runs the log and the fatal-error path against a real file in a temporary folder and checks the
 * text that reaches the disk. The log file, its folder, the drop counts, the hooks and the stop
 * flag are global, so the fixture resets them around each test. Tests write messages, then read
 * the file back through a helper that flushes first. A fake clock steps the rate limiter through
 * its period without waiting.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/paths.h"

namespace {

struct LogFixture : ::testing::Test {
    std::string dir;

    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/tavo_log_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // Ending the log before changing the folder keeps a file opened earlier from receiving
        // this test's lines.
        pclog_end();
        set_logs_path(dir.c_str());
        fatal_clear();
        fatal_set_hooks(nullptr, nullptr, nullptr);
        pclog_limited_flush();
    }
    void TearDown() override
    {
        // Open drop counts are written while this test's folder is still set; later they could
        // land in the next test's log.
        pclog_limited_flush();
        pclog_end();
        fatal_set_hooks(nullptr, nullptr, nullptr);
        fatal_clear();
        set_logs_path("");
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }
    std::string log_text()
    {
        // Without the flush, buffered lines would be missing from the file. A file that does not
        // exist reads as an empty string.
        pclog_flush();
        std::ifstream f(dir + "/tavo.log");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    static size_t count(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
};

TEST_F(LogFixture, FirstMessageEmptiesTheLogAndLaterOnesAppend)
{
    {
        // The inner scope closes this stream, so the old text is on disk before the first message
        // empties the file.
        std::ofstream old(dir + "/tavo.log");
        old << "from an earlier run\n";
    }
    pclog("one %d\n", 1);
    error("two\n");
    warning("never %d\n", 3);
    EXPECT_EQ(log_text(), "one 1\ntwo\n");
}

TEST_F(LogFixture, MessagesAreCutTo1023Characters)
{
    std::string big(3000, 'x');
    pclog("%s", big.c_str());
    EXPECT_EQ(log_text(), std::string(1023, 'x'));
}

TEST_F(LogFixture, NoLogsFolderWritesNoFile)
{
    pclog_end();
    set_logs_path("");
    EXPECT_FALSE(pclog_start());
    pclog("console only\n");
    char path[64];
    EXPECT_FALSE(get_logs_file_path("tavo.log", path, sizeof(path)));
    set_logs_path(dir.c_str());
    EXPECT_EQ(log_text(), "");
}

double fake_now;
double fake_clock() { return fake_now; }

// The first three are written; then one line per 10 s says how many like it were dropped (with
// its own values, never the format), and a flush writes the counts still open and starts over.
TEST_F(LogFixture, LimitedLinesSayHowManyWereDropped)
{
    fake_now = 1000.0;
    pclog_limited_set_clock(fake_clock);
    // Values 0100 to 0102 are written and 0103 to 0109 are counted, which makes the seven reported
    // later. The other message is still written, so the limit is kept per message format.
    for (int i = 0; i < 10; i++)
        pclog_limited("port %04X read\n", 0x100 + i);
    pclog_limited("other\n");
    std::string text = log_text();
    for (const char *c : {"port 0100 read\n", "port 0101 read\n", "port 0102 read\n", "other\n"})
        EXPECT_EQ(count(text, c), 1u) << c;
    EXPECT_EQ(count(text, "port 0103"), 0u) << "repeats within the period are only counted";

    fake_now += 10.0;
    pclog_limited("port %04X read\n", 0x1ff);
    text = log_text();
    EXPECT_EQ(count(text, "(7 like this dropped) port 01FF read\n"), 1u) << text;
    EXPECT_EQ(count(text, "%04X"), 0u);

    pclog_limited("port %04X read\n", 0x300);
    pclog_limited("port %04X read\n", 0x301);
    // The flush reports the two dropped lines with the text of the last one written, 01FF, not
    // with 0300 or 0301.
    pclog_limited_flush();
    text = log_text();
    EXPECT_EQ(count(text, "(2 like this dropped) port 01FF read\n"), 1u) << text;
    EXPECT_EQ(count(text, "dropped) other"), 0u) << "nothing dropped, nothing to say";
    pclog_limited("port %04X read\n", 0x200);
    EXPECT_EQ(count(log_text(), "port 0200 read\n"), 1u);
    // The limiter is global, so the fake clock must not stay installed for later tests.
    pclog_limited_set_clock(nullptr);
}

// Hooks take no argument, so they reach the running test's local vector through this pointer,
// which the test clears before the vector goes away.
std::vector<std::string> *hook_calls;
void hook_nvr() { hook_calls->push_back("nvr"); }
void hook_pic() { hook_calls->push_back("pic"); }
void hook_regs()
{
    hook_calls->push_back("regs");
    // This call still logs its line, but running the hooks again would come back here without end.
    fatal("nested %d\n", 2); // must not run the hooks again
}

TEST_F(LogFixture, FatalRunsHooksOnceSetsTheStopFlagAndReturns)
{
    std::vector<std::string> calls;
    hook_calls = &calls;
    fatal_set_hooks(hook_nvr, hook_pic, hook_regs);
    fatal("broken %s\n", "invariant");
    EXPECT_EQ(calls, (std::vector<std::string>{"nvr", "pic", "regs"}));
    EXPECT_TRUE(tavo_fatal_stopped);
    EXPECT_STREQ(tavo_fatal_message, "broken invariant\n"); // the first cause is kept
    std::string text = log_text();
    EXPECT_EQ(count(text, "broken invariant\n"), 1u);
    EXPECT_EQ(count(text, "nested 2\n"), 1u);

    // The log stays open: later lines add to it instead of emptying it.
    pclog("after\n");
    EXPECT_EQ(count(log_text(), "broken invariant\n"), 1u);

    fatal_clear();
    EXPECT_FALSE(tavo_fatal_stopped);
    EXPECT_STREQ(tavo_fatal_message, "");
    fatal("again\n");
    // Clearing arms the hooks again: three calls from the first failure and three from this one.
    EXPECT_EQ(calls.size(), 6u);
    hook_calls = nullptr;
}

} // namespace
