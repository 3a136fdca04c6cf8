/* Preloaded into test peers that cannot be told where to listen
 * (gnutls-serv binds every address): a wildcard IPv4 bind becomes a bind to
 * 127.0.0.1 and a wildcard IPv6 bind is refused, so the peer is reachable
 * from this machine only. When TIRN_READY_FILE is set, the first IPv4
 * socket that listens writes its port there ("%d\n", renamed into place
 * whole), which is how a peer started on port 0 reports the port it got. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

typedef int (*BindFn)(int, const struct sockaddr*, socklen_t);
typedef int (*ListenFn)(int, int);

static int reported;

int bind(int fd, const struct sockaddr* addr, socklen_t len)
{
    BindFn next = (BindFn)dlsym(RTLD_NEXT, "bind");
    if (next == NULL) {
        errno = ENOSYS;
        return -1;
    }
    if (addr != NULL && addr->sa_family == AF_INET && len >= sizeof(struct sockaddr_in)) {
        struct sockaddr_in in;
        memcpy(&in, addr, sizeof(in));
        if (in.sin_addr.s_addr == htonl(INADDR_ANY)) {
            in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return next(fd, (const struct sockaddr*)&in, sizeof(in));
        }
    }
    if (addr != NULL && addr->sa_family == AF_INET6 && len >= sizeof(struct sockaddr_in6)) {
        struct sockaddr_in6 in6;
        memcpy(&in6, addr, sizeof(in6));
        if (memcmp(&in6.sin6_addr, &in6addr_any, sizeof(in6addr_any)) == 0) {
            errno = EADDRNOTAVAIL;
            return -1;
        }
    }
    return next(fd, addr, len);
}

static void ReportPort(int fd)
{
    const char* path = getenv("TIRN_READY_FILE");
    if (path == NULL || *path == '\0' || reported)
        return;
    struct sockaddr_in in;
    socklen_t len = sizeof(in);
    if (getsockname(fd, (struct sockaddr*)&in, &len) != 0 || in.sin_family != AF_INET)
        return;
    char tmp[4096];
    if (snprintf(tmp, sizeof(tmp), "%s.tmp", path) >= (int)sizeof(tmp))
        return;
    FILE* f = fopen(tmp, "w");
    if (f == NULL)
        return;
    const int ok = fprintf(f, "%d\n", ntohs(in.sin_port)) > 0;
    if (fclose(f) == 0 && ok && rename(tmp, path) == 0)
        reported = 1;
}

int listen(int fd, int backlog)
{
    ListenFn next = (ListenFn)dlsym(RTLD_NEXT, "listen");
    if (next == NULL) {
        errno = ENOSYS;
        return -1;
    }
    const int r = next(fd, backlog);
    if (r == 0)
        ReportPort(fd);
    return r;
}
