// The Windows side of the test helpers: the process's handles, threads and
// listening ports from the system's tables.
#include "test_support.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <tlhelp32.h>
// clang-format on

#include <vector>

namespace linkrate::test {

// Counts every kernel handle the process holds, not only sockets and files; returns -1 if the
// query fails.
int open_descriptor_count() {
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) ? static_cast<int>(count) : -1;
}

int thread_count() {
    // The snapshot lists the threads of all processes, so entries are kept only when they belong
    // to this one.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

std::vector<int> listening_ports() {
    std::vector<int> ports;
    ULONG size = 0;
    // This first call passes no buffer and only reports the size needed; the extra 4096 bytes
    // leave room for listeners opened before the second call.
    GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    std::vector<unsigned char> buffer(size + 4096);
    size = static_cast<ULONG>(buffer.size());
    if (GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER,
                            0) != NO_ERROR) {
        return ports;
    }
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        if (row.dwOwningPid == GetCurrentProcessId()) {
            // The port sits in network byte order in the low 16 bits of the field, so it is cut to
            // 16 bits and swapped to host order.
            ports.push_back(ntohs(static_cast<u_short>(row.dwLocalPort)));
        }
    }
    return ports;
}

}  // namespace linkrate::test
