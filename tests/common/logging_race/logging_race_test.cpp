// Replacing the logger factory while other threads take loggers and log through them.
#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/logger.h"
#include "common/logging/nulllogging.h"
#include "tests/support/capturing_logger.h"

TEST(LogFrontEnd, FactorySwitchWhileOtherThreadsTakeLoggers)
{
    constexpr int TAKERS = 4;
    constexpr int SWITCHES = 200;
    std::atomic<bool> stop{false};
    std::atomic<long> taken{0};
    std::atomic<int> nullHandles{0};
    // Lines each taker sent through a capturing logger; each entry is written by its own
    // thread only and read after the threads ended.
    std::vector<long> delivered(TAKERS, 0);
    std::vector<std::thread> takers;
    for (int t = 0; t < TAKERS; ++t) {
        takers.emplace_back([&, t] {
            for (long n = 0; !stop; ++n) {
                LoggerHandle logger = GetLogger("racer");
                if (!logger) {
                    ++nullHandles;
                    continue;
                }
                // A capturing logger is enabled at every level; the null one at none.
                if (logger->IsEnabled(LogLevel::Trace)) {
                    ++delivered[t];
                }
                LogTrace(logger, (std::to_string(t) + ":" + std::to_string(n)).c_str());
                ++taken;
            }
        });
    }

    std::vector<std::shared_ptr<CapturedLog>> logs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < SWITCHES; ++i) {
        logs.push_back(std::make_shared<CapturedLog>());
        SetLoggerFactory(new CapturingLoggerFactory(logs.back()));
        // At most one logger per taker was taken before the switch, so twice that many lines
        // mean that this factory handed out loggers while the others were in use.
        const long before = taken;
        while (taken < before + 2 * TAKERS && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        SetLoggerFactory(new NullLoggerFactory);
    }
    stop = true;
    for (auto& taker : takers) {
        taker.join();
    }

    EXPECT_EQ(nullHandles, 0);
    // Every line sent through a capturing logger reached the log of the factory that made
    // the logger, exactly once, whatever factory was installed by then.
    std::set<std::string> seen;
    long captured = 0;
    int logsWithLines = 0;
    for (const auto& log : logs) {
        const std::vector<CapturedLine> lines = log->Lines();
        logsWithLines += lines.empty() ? 0 : 1;
        for (const CapturedLine& line : lines) {
            EXPECT_EQ(line.logger, "racer");
            EXPECT_EQ(line.level, LogLevel::Trace);
            EXPECT_TRUE(seen.insert(line.text).second) << line.text << " captured twice";
            ++captured;
        }
    }
    EXPECT_EQ(captured, std::accumulate(delivered.begin(), delivered.end(), 0L));
    EXPECT_EQ(logsWithLines, SWITCHES);
}
