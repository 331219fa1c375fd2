#pragma once
// Just enough of <winsock2.h> for the daemon's management conversation to build on Linux. The
// management fuzzer defines the functions over its fake daemon; other fuzzers only declare them.

#include <windows.h>

#include <cstdint>

// Linux's own headers (pulled in by the standard library) declare some of these names in their
// POSIX form: the Windows forms take other names, which the product's calls then reach.
#undef FD_ZERO
#undef FD_SET
#undef FD_ISSET
#define timeval nimbal_timeval
#define fd_set nimbal_fd_set
#define select nimbal_select
#define send nimbal_send
#define recv nimbal_recv
#define socket nimbal_socket
#define connect nimbal_connect
#define shutdown nimbal_shutdown
#define getsockopt nimbal_getsockopt
#define inet_addr nimbal_inet_addr
#define htons nimbal_htons

using SOCKET = std::uintptr_t;
using u_short = unsigned short;
using u_long = unsigned long;
#define INVALID_SOCKET (static_cast<SOCKET>(~0))
#define SOCKET_ERROR (-1)
#define AF_INET 2
#define SOCK_STREAM 1
#define IPPROTO_TCP 6
#define SOL_SOCKET 0xffff
#define SO_ERROR 0x1007
#define SD_BOTH 2
#define FIONBIO 0x8004667E
#define WSAEWOULDBLOCK 10035L
#define WSAETIMEDOUT 10060L
#define WSAECONNREFUSED 10061L
#define MAKEWORD(low, high) (static_cast<WORD>((static_cast<BYTE>(low)) | (static_cast<WORD>(static_cast<BYTE>(high)) << 8)))

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
};
struct in_addr {
    std::uint32_t s_addr;
};
struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};
struct sockaddr_in {
    short sin_family;
    u_short sin_port;
    in_addr sin_addr;
    char sin_zero[8];
};
struct timeval {
    long tv_sec;
    long tv_usec;
};

// The Windows form: a count and an array of sockets.
struct fd_set {
    unsigned int fd_count;
    SOCKET fd_array[64];
};
int __WSAFDIsSet(SOCKET socket, fd_set* set);
#define FD_ZERO(set) ((set)->fd_count = 0)
#define FD_SET(socket, set)                                                                                            \
    do {                                                                                                               \
        if ((set)->fd_count < 64)                                                                                      \
            (set)->fd_array[(set)->fd_count++] = (socket);                                                             \
    } while (0)
#define FD_ISSET(socket, set) __WSAFDIsSet((socket), (set))

int WSAStartup(WORD version, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
SOCKET socket(int family, int type, int protocol);
int closesocket(SOCKET socket);
int shutdown(SOCKET socket, int how);
int connect(SOCKET socket, const sockaddr* address, int length);
int select(int ignored, fd_set* readable, fd_set* writable, fd_set* failed, const timeval* wait);
int send(SOCKET socket, const char* bytes, int length, int flags);
int recv(SOCKET socket, char* bytes, int length, int flags);
int ioctlsocket(SOCKET socket, long command, u_long* argument);
int getsockopt(SOCKET socket, int level, int name, char* value, int* length);
std::uint32_t inet_addr(const char* text);
u_short htons(u_short value);
