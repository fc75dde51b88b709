// Host records that cross the plugin boundary, laid out for the host's i386 build.
#pragma once

#include <cstddef>

extern "C" {

// One HTTP transfer, owned by the host. The plugin reads only the three
// fields below, and only after the transfer has ended.
typedef struct {
    char hostPrivate0[96];
    unsigned char* recvBuffer;  // response head, then body
    char hostPrivate1[3864 - 96 - sizeof(unsigned char*)];
    int headLength;
    int contentLength;
    char hostPrivate2[3932 - 3872];
} ftRequest_t;

}  // extern "C"

static_assert(sizeof(ftRequest_t) == 3932, "ftRequest_t layout must match the host");
static_assert(offsetof(ftRequest_t, recvBuffer) == 96, "ftRequest_t layout must match the host");
static_assert(offsetof(ftRequest_t, headLength) == 3864, "ftRequest_t layout must match the host");
static_assert(offsetof(ftRequest_t, contentLength) == 3868, "ftRequest_t layout must match the host");
