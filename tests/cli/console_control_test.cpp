// The program's console control handler on Windows, called as the system
// would: the first Ctrl-C or Ctrl-Break asks the running test to stop and
// sets the exit status to 130, a second one ends the program at once (130,
// or 0 for a server), events it does not take are left to the system, and
// the console's closing waits for the program to wind down.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "process/interrupt.h"
#include "system/system.h"
#include "tarnwell/linkrate.h"

using namespace linkrate_cli;

TEST(ConsoleControl, FirstInterruptCancelsAndAsksFor130) {
    install_interrupt_handler();
    EXPECT_FALSE(interrupted());
    EXPECT_EQ(sys::console_control(CTRL_LOGOFF_EVENT), FALSE);
    EXPECT_FALSE(interrupted());
    EXPECT_EQ(sys::console_control(CTRL_C_EVENT), TRUE);
    EXPECT_TRUE(interrupted());
    EXPECT_EQ(interrupt_exit_status(), 130);
    // The library's cancel flag is up: a test started inside the library's
    // own checks would stop. A test call repeats it while it lasts.
    wait_for_interrupt();
}

TEST(ConsoleControl, SecondInterruptEndsTheProgramAtOnce) {
    EXPECT_EXIT(
        {
            install_interrupt_handler();
            sys::console_control(CTRL_BREAK_EVENT);
            sys::console_control(CTRL_BREAK_EVENT);
        },
        ::testing::ExitedWithCode(130), "");
}

TEST(ConsoleControl, SecondInterruptEndsAServerWithZero) {
    EXPECT_EXIT(
        {
            install_interrupt_handler();
            set_interrupt_mode(InterruptMode::serve, false);
            sys::console_control(CTRL_C_EVENT);
            sys::console_control(CTRL_CLOSE_EVENT);
        },
        ::testing::ExitedWithCode(0), "");
}

// Windows ends the process as soon as the handler of the console's closing
// returns: it waits for the program to wind down (or for the grace time),
// so the stopped run can write what it measured.
TEST(ConsoleControl, CloseWaitsForTheProgramToWindDown) {
    install_interrupt_handler();
    std::atomic<bool> returned{false};
    std::thread system_thread([&] {
        EXPECT_EQ(sys::console_control(CTRL_CLOSE_EVENT), TRUE);
        returned.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(interrupted());
    EXPECT_FALSE(returned.load());
    wound_down();
    system_thread.join();
    EXPECT_TRUE(returned.load());
}
