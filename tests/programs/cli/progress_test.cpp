// The progress lines of a scripted run on standard error, driven by transfer events given by
// hand: what --verbose says when the fast link begins.
#include "link/fast.h"
#include "programs/cli/progress.h"
#include "transfer/events.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

// Standard error of a whole run, from run_begin to run_end, with the events emit gives.
std::string run_says(const cli::RunSettings &settings, const std::function<void()> &emit) {
    FILE *host = stderr;
    FILE *captured = tmpfile();
    if (!captured) return "(no temporary file)";
    stderr = captured;
    cli::run_begin(settings);
    emit();
    cli::run_end();
    stderr = host;
    std::string text;
    rewind(captured);
    for (int ch; (ch = fgetc(captured)) != EOF;)
        text += char(ch);
    fclose(captured);
    return text;
}

size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

TEST(Progress, VerboseSaysWhatTheFastLinkAgreedOn) {
    const std::string line_4096_8 = "fast link: frames up to 4096 bytes, bursts of 8 KiB\n";
    const struct {
        const char *what;
        bool sending, verbose, live;
        fast_terms terms;
        std::string expected; // once in standard error; "" for no fast link line at all
    } cases[] = {
        {"send --verbose", true, true, false, {1, FAST_CAP_LINK, 4096, 8}, line_4096_8},
        {"receive --verbose", false, true, false, {1, FAST_CAP_LINK, 4096, 8}, line_4096_8},
        {"smaller terms",
         true,
         true,
         false,
         {1, FAST_CAP_LINK, 128, 1},
         "fast link: frames up to 128 bytes, bursts of 1 KiB\n"},
        {"largest burst on the line",
         false,
         true,
         false,
         {1, FAST_CAP_LINK, 1024, 255},
         "fast link: frames up to 1024 bytes, bursts of 255 KiB\n"},
        // On a terminal the file's line in progress is cleared first, not run into.
        {"on a terminal", true, true, true, {1, FAST_CAP_LINK, 4096, 8}, "\r\033[K" + line_4096_8},
        {"without --verbose", true, false, false, {1, FAST_CAP_LINK, 4096, 8}, ""},
        {"without --verbose, on a terminal", false, false, true, {1, FAST_CAP_LINK, 4096, 8}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cli::RunSettings settings;
        settings.program = "talliver_pc";
        settings.sending = c.sending;
        settings.verbose = c.verbose;
        settings.live = c.live;
        std::string text = run_says(settings, [&] {
            if (c.sending)
                report_offered("BIG.BIN");
            else
                report_named("BIG.BIN");
            report_sized(100000, 1);
            report_progress(5000, 5);
            fast_agreed = c.terms;
            fast_in_use = true;
            report_fast();
            report_progress(60000, 60);
        });
        fast_in_use = false;
        EXPECT_EQ(count_of(text, "fast link"), c.expected.empty() ? 0u : 1u) << text;
        if (!c.expected.empty()) {
            EXPECT_EQ(count_of(text, c.expected), 1u) << text;
        }
    }
}

} // namespace
