/*
 * A plain libcurl client doing what the library's internet run does, as a
 * control for it: built the same way (for Windows, with the same static
 * libcurl) and run against the same server, it shows what libcurl and the
 * system alone reach, so that what the library reaches below it is the
 * library's own doing.
 *
 *   latency   ten GET BASE/empty?t=<n>_<ms> on one handle, 20 ms apart, each
 *             timed less its connection set-up; mean and jitter (the mean
 *             absolute difference of successive samples)
 *   download  4 parallel GET BASE/garbage?ckSize=25 on one multi handle for
 *             3 s, each restarted as it ends; body bytes of 2xx replies
 *   upload    2 parallel POST BASE/empty with 10 MiB bodies of 'Z' (no
 *             "Expect: 100-continue") for 3 s, restarted as they end; the
 *             bytes written less those the connections still have
 *             unacknowledged at the end, as the library counts them
 *
 * The handles carry the library's options (no signals, certificates not
 * checked, quick exit, a 3 s time-out on the latency handle, 64 KiB read
 * callback chunks) and the phases wait in curl_multi_poll with its 50 ms
 * time-out; the rate's time is taken after the handles are released, as the
 * library takes it. Prints one line:
 *   {"ping_ms":P,"jitter_ms":J,"download_mbps":D,"upload_mbps":U}
 * Exit status 1 when a phase moved nothing.
 *
 * Usage: curl_control BASE_URL
 */
#ifdef _WIN32
/* The TCP_INFO query comes with Windows 10 1703. */
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003
#define _WIN32_WINNT 0x0A00
#endif
#endif

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
// Winsock's headers come before windows.h.
// clang-format off
#include <winsock2.h>
#include <mstcpip.h>
#include <windows.h>
// clang-format on
#else
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <time.h>
#endif

#include <curl/curl.h>

#define LATENCY_ATTEMPTS 10
#define PAUSE_BETWEEN_ATTEMPTS_MS 20
#define LATENCY_TIMEOUT_MS 3000L
#define PHASE_SECONDS 3.0
#define POLL_TIMEOUT_MS 50
#define DOWNLOADS 4
#define UPLOADS 2
#define UPLOAD_CHUNK 65536
#define UPLOAD_BODY_SIZE 10485760ULL

static double now_seconds(void) {
#ifdef _WIN32
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
#else
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
#endif
}

static void sleep_ms(int ms) {
#ifdef _WIN32
    Sleep((DWORD)ms);
#else
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
#endif
}

/* Bytes written to a connection that its peer has not acknowledged yet. */
static uint64_t unacknowledged(curl_socket_t sock) {
#ifdef _WIN32
    DWORD version = 0, returned = 0;
    TCP_INFO_v0 info;
    memset(&info, 0, sizeof info);
    if (WSAIoctl(sock, SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &returned, NULL,
                 NULL) == 0 &&
        returned >= sizeof info)
        return info.BytesInFlight;
    return 0;
#else
    int queued = 0;
    if (ioctl(sock, SIOCOUTQ, &queued) == 0 && queued > 0) return (uint64_t)queued;
    return 0;
#endif
}

static size_t discard_cb(char* data, size_t size, size_t count, void* userdata) {
    (void)data;
    (void)userdata;
    return size * count;
}

static size_t count_cb(char* data, size_t size, size_t count, void* userdata) {
    (void)data;
    *(uint64_t*)userdata += (uint64_t)(size * count);
    return size * count;
}

static unsigned char upload_chunk[UPLOAD_CHUNK];

struct body {
    uint64_t offset; /* bytes of the current body handed to libcurl */
};

static size_t body_cb(char* buffer, size_t size, size_t count, void* userdata) {
    struct body* b = userdata;
    uint64_t n = (uint64_t)size * count;
    if (b->offset >= UPLOAD_BODY_SIZE) return 0;
    if (n > UPLOAD_CHUNK) n = UPLOAD_CHUNK;
    if (n > UPLOAD_BODY_SIZE - b->offset) n = UPLOAD_BODY_SIZE - b->offset;
    memcpy(buffer, upload_chunk, (size_t)n);
    b->offset += n;
    return (size_t)n;
}

static void shared_options(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
}

static long status_of(CURL* easy) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

static int status_ok(long status) { return status >= 200 && status <= 299; }

/* Mean and jitter of the successful samples; -1 for both when none was. */
static void latency_phase(const char* base, double* ping_ms, double* jitter_ms) {
    double samples[LATENCY_ATTEMPTS];
    int count = 0;
    CURL* easy = curl_easy_init();
    *ping_ms = *jitter_ms = -1.0;
    if (!easy) return;
    shared_options(easy);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard_cb);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, LATENCY_TIMEOUT_MS);
    for (int attempt = 0; attempt < LATENCY_ATTEMPTS; ++attempt) {
        char url[512];
        snprintf(url, sizeof url, "%s/empty?t=%d_%ld", base, attempt,
                 (long)(int32_t)(uint32_t)(uint64_t)(now_seconds() * 1000.0));
        curl_easy_setopt(easy, CURLOPT_URL, url);
        double t0 = now_seconds();
        CURLcode outcome = curl_easy_perform(easy);
        double t1 = now_seconds();
        if (outcome == CURLE_OK) {
            curl_off_t connect_us = 0, tls_us = 0;
            curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect_us);
            curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &tls_us);
            double setup = (double)(connect_us > tls_us ? connect_us : tls_us) / 1e6;
            double sample = (t1 - t0 - setup) * 1000.0;
            samples[count++] = sample > 0.0 ? sample : 0.0;
        }
        if (attempt < LATENCY_ATTEMPTS - 1) sleep_ms(PAUSE_BETWEEN_ATTEMPTS_MS);
    }
    curl_easy_cleanup(easy);
    if (count == 0) return;
    double sum = 0.0, differences = 0.0;
    for (int k = 0; k < count; ++k) sum += samples[k];
    for (int k = 1; k < count; ++k) differences += fabs(samples[k] - samples[k - 1]);
    *ping_ms = sum / count;
    *jitter_ms = count > 1 ? differences / (count - 1) : 0.0;
}

/* One throughput phase: `n` transfers on one multi handle for PHASE_SECONDS,
 * each added again at once when it ends (a transfer that moved nothing rests
 * 50 ms first, so a server that refuses everything is not hammered). */
struct phase {
    int upload;
    int n;
    CURL* easy[DOWNLOADS];
    uint64_t reply_bytes[DOWNLOADS]; /* download: body bytes of the current reply */
    struct body bodies[DOWNLOADS];   /* upload: the current body */
    double resume_at[DOWNLOADS];     /* 0: not resting */
    uint64_t done_bytes;             /* bytes of ended transfers that count */
};

static int index_of(const struct phase* p, CURL* easy) {
    int k = 0;
    while (k < p->n - 1 && p->easy[k] != easy) ++k;
    return k;
}

static void start(struct phase* p, CURLM* multi, int k) {
    p->resume_at[k] = 0.0;
    p->reply_bytes[k] = 0;
    p->bodies[k].offset = 0;
    if (p->upload)
        curl_easy_setopt(p->easy[k], CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)UPLOAD_BODY_SIZE);
    curl_multi_add_handle(multi, p->easy[k]);
}

static uint64_t uploaded(CURL* easy) {
    curl_off_t written = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &written);
    return written > 0 ? (uint64_t)written : 0;
}

/* A transfer ended: counts it and starts it again, or lets it rest. */
static void ended(struct phase* p, CURLM* multi, CURL* easy, double now) {
    int k = index_of(p, easy);
    long status = status_of(easy);
    int moved;
    curl_multi_remove_handle(multi, easy);
    if (p->upload) {
        moved = p->bodies[k].offset > 0 && status_ok(status);
        if (status < 200 || status_ok(status)) p->done_bytes += uploaded(easy);
    } else {
        moved = status_ok(status) && p->reply_bytes[k] > 0;
        if (moved) p->done_bytes += p->reply_bytes[k];
    }
    if (moved)
        start(p, multi, k);
    else
        p->resume_at[k] = now + 0.05;
}

/* The phase's count at its end, while the connections are still open. */
static uint64_t final_count(struct phase* p) {
    uint64_t total = p->done_bytes, unacked = 0;
    for (int k = 0; k < p->n; ++k) {
        if (p->resume_at[k] > 0.0) continue;
        long status = status_of(p->easy[k]);
        if (p->upload) {
            curl_socket_t sock = CURL_SOCKET_BAD;
            if (status < 200 || status_ok(status)) total += uploaded(p->easy[k]);
            if (curl_easy_getinfo(p->easy[k], CURLINFO_ACTIVESOCKET, &sock) == CURLE_OK &&
                sock != CURL_SOCKET_BAD)
                unacked += unacknowledged(sock);
        } else if (status_ok(status)) {
            total += p->reply_bytes[k];
        }
    }
    return total > unacked ? total - unacked : 0;
}

/* Megabits per second of the phase, or -1 when it could not start. */
static double throughput_phase(const char* base, int upload) {
    struct phase p;
    char url[512];
    struct curl_slist* headers = NULL;
    CURLM* multi = curl_multi_init();
    memset(&p, 0, sizeof p);
    if (!multi) return -1.0;
    p.upload = upload;
    p.n = upload ? UPLOADS : DOWNLOADS;
    snprintf(url, sizeof url, upload ? "%s/empty" : "%s/garbage?ckSize=25", base);
    if (upload) headers = curl_slist_append(NULL, "Expect:");
    for (int k = 0; k < p.n; ++k) {
        p.easy[k] = curl_easy_init();
        if (!p.easy[k]) return -1.0;
        shared_options(p.easy[k]);
        curl_easy_setopt(p.easy[k], CURLOPT_URL, url);
        if (upload) {
            curl_easy_setopt(p.easy[k], CURLOPT_POST, 1L);
            curl_easy_setopt(p.easy[k], CURLOPT_READFUNCTION, body_cb);
            curl_easy_setopt(p.easy[k], CURLOPT_READDATA, &p.bodies[k]);
            curl_easy_setopt(p.easy[k], CURLOPT_WRITEFUNCTION, discard_cb);
            curl_easy_setopt(p.easy[k], CURLOPT_HTTPHEADER, headers);
        } else {
            curl_easy_setopt(p.easy[k], CURLOPT_WRITEFUNCTION, count_cb);
            curl_easy_setopt(p.easy[k], CURLOPT_WRITEDATA, &p.reply_bytes[k]);
        }
        start(&p, multi, k);
    }

    const double begin = now_seconds();
    for (;;) {
        int running = 0, queued = 0;
        CURLMsg* message;
        curl_multi_perform(multi, &running);
        while ((message = curl_multi_info_read(multi, &queued)) != NULL) {
            if (message->msg == CURLMSG_DONE) ended(&p, multi, message->easy_handle, now_seconds());
        }
        double now = now_seconds();
        int timeout_ms = POLL_TIMEOUT_MS;
        for (int k = 0; k < p.n; ++k) {
            if (p.resume_at[k] <= 0.0) continue;
            if (now >= p.resume_at[k]) {
                start(&p, multi, k);
            } else {
                int left_ms = (int)((p.resume_at[k] - now) * 1000.0) + 1;
                if (left_ms < timeout_ms) timeout_ms = left_ms;
            }
        }
        if (now - begin >= PHASE_SECONDS) break;
        curl_multi_poll(multi, NULL, 0, timeout_ms, NULL);
    }
    const uint64_t bytes = final_count(&p);
    for (int k = 0; k < p.n; ++k) {
        curl_multi_remove_handle(multi, p.easy[k]);
        curl_easy_cleanup(p.easy[k]);
    }
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    double elapsed = now_seconds() - begin;
    return (double)bytes * 8.0 / (1e6 * elapsed);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: curl_control BASE_URL\n");
        return 2;
    }
    char base[256];
    snprintf(base, sizeof base, "%s", argv[1]);
    for (size_t n = strlen(base); n > 0 && base[n - 1] == '/'; --n) base[n - 1] = '\0';
    memset(upload_chunk, 'Z', sizeof upload_chunk);
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return 1;

    double ping_ms, jitter_ms;
    latency_phase(base, &ping_ms, &jitter_ms);
    const double down = ping_ms < 0.0 ? -1.0 : throughput_phase(base, 0);
    const double up = down < 0.0 ? -1.0 : throughput_phase(base, 1);
    curl_global_cleanup();
    printf("{\"ping_ms\":%.3f,\"jitter_ms\":%.3f,\"download_mbps\":%.1f,\"upload_mbps\":%.1f}\n",
           ping_ms, jitter_ms, down, up);
    return ping_ms >= 0.0 && down > 0.0 && up > 0.0 ? 0 : 1;
}
