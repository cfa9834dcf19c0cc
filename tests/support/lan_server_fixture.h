// A test against the library's own LAN server on a free loopback port: the
// library is started, the process's descriptors and threads are counted
// before the server adds its listener, and the server is stopped after the
// test.
#pragma once

#include <gtest/gtest.h>

#include "tarnwell/linkrate.h"
#include "test_support.h"

namespace linkrate::test {

class LanServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(linkrate_init(), 0);
        base_fds_ = open_descriptor_count();
        base_threads_ = settled_thread_count();
        port_ = start_server_on_free_port();
        ASSERT_GT(port_, 0) << linkrate_last_error();
    }
    void TearDown() override { linkrate_stop_server(); }

    int port_ = 0;
    // Before the server started; it adds its listener thread and socket.
    int base_fds_ = 0;
    int base_threads_ = 0;
};

}  // namespace linkrate::test
