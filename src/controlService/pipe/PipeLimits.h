#pragma once
// How much of the command pipe one client may take. Every local user's programs reach the pipe,
// and on Windows a pipe name has at most 255 instances: without limits one program could hold
// them all, or fill the service's memory with requests it never finishes.

#include <windows.h>

struct PipeLimits {
    // Open connections of one client process, and of all the processes of one user: one user
    // never takes every instance.
    unsigned perProcess = 64;
    unsigned perUser = 128;
    // A connection's first request must have come whole this long after the connect, and every
    // later one this long after its first byte. Between requests a connection may stay idle for
    // as long as its client likes: the command API library keeps one for the life of each thread.
    DWORD firstRequestMs = 10000;
    DWORD requestMs = 10000;
};
