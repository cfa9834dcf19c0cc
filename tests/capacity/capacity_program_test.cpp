// `linkrate capacity` as a user runs it: against nginx's responsiveness
// server over HTTP/2 with TLS and over the plain HTTP/1.1 fallback, against
// servers without the endpoints, against a peer that breaks every load
// connection after a while, and stopped with Ctrl-C. Every run is capped at a
// few seconds per direction.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "nginx_fixture.h"
#include "program.h"

using linkrate::test::NginxFixture;
using linkrate::test::Program;
using linkrate::test::run_program;
using nlohmann::json;

namespace {

// A run's JSON, or a failure naming what the program said.
json result_of(const linkrate::test::Finished& run) {
    json parsed = json::parse(run.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << run.out << run.err;
    return parsed;
}

// What every finished direction's figures must look like.
void expect_measured(const json& d) {
    SCOPED_TRACE(d.dump());
    EXPECT_GT(d["goodput_mbps"].get<double>(), 0);
    EXPECT_GE(d["flows"].get<int>(), 1);
    EXPECT_LE(d["flows"].get<int>(), 16);
    EXPECT_GT(d["rpm"].get<double>(), 0);
    EXPECT_GT(d["loaded_round_trip_ms"].get<double>(), 0);
    EXPECT_GT(d["foreign_probes"].get<int>(), 0);
    const std::string confidence = d["confidence"];
    EXPECT_TRUE(confidence == "low" || confidence == "medium" || confidence == "high");
    EXPECT_TRUE(d["error"].is_null());
}

TEST(CapacityProgram, OverHttp2WithTlsSelfProbesRideTheLoad) {
    NginxFixture nginx({.rpm = true});
    ASSERT_TRUE(nginx.ok()) << nginx.error_log();
    const auto run = run_program({"capacity", "--json", "--max-seconds", "3", nginx.rpm_base()});
    ASSERT_EQ(run.status, 0) << run.err;
    const json result = result_of(run);
    EXPECT_EQ(result["draft"], "draft-ietf-ippm-responsiveness-08");
    EXPECT_EQ(result["mode"], "sequential");
    EXPECT_EQ(result["outcome"], "ok");
    EXPECT_GT(result["idle_latency_ms"].get<double>(), 0);
    ASSERT_EQ(result["directions"].size(), 2u);
    const json& down = result["directions"][0];
    const json& up = result["directions"][1];
    EXPECT_EQ(down["direction"], "download");
    EXPECT_EQ(up["direction"], "upload");
    expect_measured(down);
    expect_measured(up);
    EXPECT_TRUE(down["self_probes_available"].get<bool>()) << down.dump();
    EXPECT_GT(down["self_probes"].get<int>(), 0) << down.dump();
    EXPECT_EQ(down["self_probes_kind"], "http2_request");
    // Uploads go over HTTP/1.1 connections, which cannot carry a probe: their
    // self probes are the connections' TCP round-trip estimate.
    EXPECT_TRUE(up["self_probes_available"].get<bool>()) << up.dump();
    EXPECT_EQ(up["self_probes_kind"], "tcp_round_trip");
    EXPECT_GT(up["self_probes"].get<int>(), 0) << up.dump();
    // Three seconds are too few for four stable moving averages.
    EXPECT_EQ(down["confidence"], "low");
    EXPECT_LE(down["duration_s"].get<double>(), 4.5);
}

TEST(CapacityProgram, OverPlainHttp11SelfProbesAreTheTcpRoundTripEstimate) {
    NginxFixture nginx({.rpm = true});
    ASSERT_TRUE(nginx.ok()) << nginx.error_log();
    const auto run =
        run_program({"capacity", "--json", "--max-seconds", "3", nginx.rpm_http_base()});
    ASSERT_EQ(run.status, 0) << run.err;
    const json result = result_of(run);
    ASSERT_EQ(result["directions"].size(), 2u);
    for (const json& d : result["directions"]) {
        expect_measured(d);
        EXPECT_TRUE(d["self_probes_available"].get<bool>()) << d.dump();
        EXPECT_EQ(d["self_probes_kind"], "tcp_round_trip") << d.dump();
        EXPECT_GT(d["self_probes"].get<int>(), 0) << d.dump();
        EXPECT_TRUE(d["self_probes_unavailable_reason"].is_null()) << d.dump();
    }
    // The table says so too, within 80 columns.
    const auto table = run_program(
        {"capacity", "--no-progress", "--parallel", "--max-seconds", "2", nginx.rpm_http_base()});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("both directions at once"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("download: self probes are the load connections' TCP round-trip"),
              std::string::npos)
        << table.out;
    std::size_t start = 0;
    for (std::size_t end; (end = table.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        EXPECT_LE(end - start, 80u) << table.out.substr(start, end - start);
    }
}

TEST(CapacityProgram, NginxWithoutTheEndpointsFailsNamingTheDocument) {
    NginxFixture nginx;  // the quick test's server alone
    ASSERT_TRUE(nginx.ok()) << nginx.error_log();
    const auto run = run_program({"capacity", "--json", nginx.http_base()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "") << "no figures";
    EXPECT_NE(run.err.find("/.well-known/nq"), std::string::npos) << run.err;
}

// A plain HTTP/1.1 peer on loopback that serves `document` at
// /.well-known/nq ("{base}" in it becomes its own base URL), the 1-byte
// object, a large object and an upload sink. The first `breaks` connections
// to each of the last two are reset after `load_ms`: a server that drops the
// load mid-test. Later ones carry on until the client goes.
class BreakingPeer {
public:
    BreakingPeer(std::string document, int document_status, int load_ms, int breaks = 0)
        : document_(std::move(document)),
          status_(document_status),
          load_ms_(load_ms),
          breaks_(breaks) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listener_, 64) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~BreakingPeer() {
        stop_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        std::lock_guard<std::mutex> hold(lock_);
        for (std::thread& t : connections_) t.join();
        if (listener_ >= 0) close(listener_);
    }
    BreakingPeer(const BreakingPeer&) = delete;
    BreakingPeer& operator=(const BreakingPeer&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    bool ok() const { return port_ > 0; }

private:
    void accept_loop() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> hold(lock_);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }
    void send_all(int fd, const std::string& text) {
        send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
    void serve(int fd) {
        std::string head;
        char buffer[65536];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) break;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t space = head.find(' ');
        const std::string path =
            space == std::string::npos
                ? ""
                : head.substr(space + 1, head.find(' ', space + 1) - space - 1);
        const bool breaks = (path == "/rpm/large"    ? large_served_++
                             : path == "/rpm/upload" ? upload_served_++
                                                     : breaks_) < breaks_;
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(breaks ? load_ms_ : 60000);
        if (path == "/.well-known/nq") {
            std::string body = document_;
            for (std::size_t at; (at = body.find("{base}")) != std::string::npos;) {
                body.replace(at, 6, base());
            }
            send_all(fd, "HTTP/1.1 " + std::to_string(status_) +
                             " X\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
        } else if (path == "/rpm/small") {
            send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\n0");
        } else if (path == "/rpm/large") {
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\n");
            const std::string chunk(65536, 'x');
            while (!stop_ && std::chrono::steady_clock::now() < until) {
                pollfd p{fd, POLLOUT, 0};
                if (poll(&p, 1, 50) > 0 && send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) {
                    break;
                }
            }
        } else if (path == "/rpm/upload") {
            while (!stop_ && std::chrono::steady_clock::now() < until) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 50) > 0 && recv(fd, buffer, sizeof buffer, 0) <= 0) break;
            }
        } else {
            send_all(fd,
                     "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        }
        if (breaks) {
            // A reset, not an orderly end: the load broke.
            linger hard{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        close(fd);
    }

    std::string document_;
    int status_;
    int load_ms_;
    int breaks_;
    std::atomic<int> large_served_{0};
    std::atomic<int> upload_served_{0};
    int listener_ = -1;
    int port_ = -1;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex lock_;
    std::list<std::thread> connections_;
};

const std::string kGoodDocument =
    R"({"version":1,"urls":{"large_download_url":"{base}/rpm/large",)"
    R"("small_download_url":"{base}/rpm/small","upload_url":"{base}/rpm/upload"}})";

TEST(CapacityProgram, ADocumentMissingOrMalformedIsNamedAndNothingIsMeasured) {
    struct Case {
        const char* name;
        std::string document;
        int status;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"404", "not here", 404, "no capacity-test configuration document at"},
        {"not JSON", "<html></html>", 200, "/.well-known/nq is not a JSON object"},
        {"no upload URL",
         R"({"urls":{"large_download_url":"{base}/l","small_download_url":"{base}/s"}})", 200,
         "urls.upload_url"},
    };
    for (const Case& c : cases) {
        BreakingPeer peer(c.document, c.status, 0);
        ASSERT_TRUE(peer.ok());
        const auto run = run_program({"capacity", "--json", peer.base()});
        EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find("/.well-known/nq"), std::string::npos) << c.name << ": " << run.err;
    }
}

TEST(CapacityProgram, LoadConnectionsThatBreakAreReportedNotTrusted) {
    struct Case {
        const char* name;
        int breaks;  // load connections of each direction reset after 700 ms
        int status;
    };
    // One broken connection is replaced and lowers the confidence; more than
    // four fail the direction.
    for (const Case& c : {Case{"one breaks", 1, 0}, Case{"every one breaks", 1000, 1}}) {
        SCOPED_TRACE(c.name);
        BreakingPeer peer(kGoodDocument, 200, 700, c.breaks);
        ASSERT_TRUE(peer.ok());
        Program program({"capacity", "--json", "--max-seconds", "3", peer.base()});
        const int status = program.wait(30000);
        ASSERT_NE(status, -1) << "the run did not end";
        EXPECT_EQ(status, c.status) << program.err();
        const json result = json::parse(program.out(), nullptr, false);
        ASSERT_FALSE(result.is_discarded()) << program.out() << program.err();
        EXPECT_EQ(result["outcome"], c.status == 0 ? "ok" : "failed");
        ASSERT_EQ(result["directions"].size(), 2u);
        for (const json& d : result["directions"]) {
            SCOPED_TRACE(d.dump());
            EXPECT_EQ(d["confidence"], "low");
            EXPECT_NE(d["connection_error"].get<std::string>().find("reset"), std::string::npos);
            if (c.status == 0) {
                EXPECT_EQ(d["failed_connections"], 1);
                EXPECT_TRUE(d["error"].is_null());
                EXPECT_GT(d["goodput_mbps"].get<double>(), 0);
            } else {
                EXPECT_NE(d["error"].get<std::string>().find("connections broke"),
                          std::string::npos);
            }
        }
    }
}

TEST(CapacityProgram, CtrlCStopsWithWhatWasMeasured) {
    NginxFixture nginx({.rpm = true});
    ASSERT_TRUE(nginx.ok()) << nginx.error_log();
    Program program({"capacity", "--json", "--max-seconds", "30", nginx.rpm_http_base()});
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    program.signal(SIGINT);
    const int status = program.wait(15000);
    EXPECT_EQ(status, 130) << program.err();
    const json result = json::parse(program.out(), nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << program.out() << program.err();
    EXPECT_EQ(result["outcome"], "stopped");
    ASSERT_GE(result["directions"].size(), 1u);
    const json& down = result["directions"][0];
    EXPECT_TRUE(down["stopped"].get<bool>());
    EXPECT_GT(down["goodput_mbps"].get<double>(), 0);
    EXPECT_EQ(down["confidence"], "low");
}

TEST(CapacityProgram, UsageErrors) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"capacity", "--max-seconds", "0", "http://127.0.0.1:1"},
             {"capacity", "ftp://127.0.0.1/"},
             {"capacity", "--csv", "http://127.0.0.1:1"}}) {
        const auto run = run_program(args);
        EXPECT_EQ(run.status, 2) << args[1] << ": " << run.err;
    }
}

}  // namespace
