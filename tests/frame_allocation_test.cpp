// A frame in which no transfer ends must not allocate in the plugin: every
// server frame runs it, so an allocation there is a cost paid hundreds of
// times a second for nothing. The executable replaces malloc and its kin and
// counts the calls that come from code inside the loaded plugin.
#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin_fixture.h"

#if !defined(__SANITIZE_ADDRESS__)
#define VELMORA_COUNTS_ALLOCATIONS 1

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// The plugin's mapped range, and the calls seen from inside it while counting.
uintptr_t pluginFirst = 0;
uintptr_t pluginEnd = 0;
bool counting = false;
int pluginCalls = 0;

inline void noteCaller(const void* returnAddress) {
    const auto caller = reinterpret_cast<uintptr_t>(returnAddress);
    if (counting && caller >= pluginFirst && caller < pluginEnd) ++pluginCalls;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    noteCaller(__builtin_return_address(0));
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    noteCaller(__builtin_return_address(0));
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
    noteCaller(__builtin_return_address(0));
    return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size) {
    noteCaller(__builtin_return_address(0));
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    noteCaller(__builtin_return_address(0));
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    noteCaller(__builtin_return_address(0));
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (!p && size) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"
#endif

namespace {

class FrameAllocationTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
#ifdef VELMORA_COUNTS_ALLOCATIONS
        findPluginRange();
#endif
    }

#ifdef VELMORA_COUNTS_ALLOCATIONS
    // The loaded segments of the module holding the plugin's OnFrame.
    void findPluginRange() {
        Dl_info info{};
        ASSERT_NE(dladdr(reinterpret_cast<void*>(plugin().onFrame), &info), 0);
        struct Search {
            uintptr_t base;
            uintptr_t first;
            uintptr_t end;
        } search{reinterpret_cast<uintptr_t>(info.dli_fbase), UINTPTR_MAX, 0};
        dl_iterate_phdr(
            [](dl_phdr_info* module, size_t, void* data) {
                auto* s = static_cast<Search*>(data);
                if (module->dlpi_addr != s->base) return 0;
                for (int i = 0; i < module->dlpi_phnum; ++i) {
                    const ElfW(Phdr)& segment = module->dlpi_phdr[i];
                    if (segment.p_type != PT_LOAD) continue;
                    const uintptr_t start = module->dlpi_addr + segment.p_vaddr;
                    if (start < s->first) s->first = start;
                    if (start + segment.p_memsz > s->end) s->end = start + segment.p_memsz;
                }
                return 1;
            },
            &search);
        ASSERT_LT(search.first, search.end) << "no loaded segment found for " << info.dli_fname;
        pluginFirst = search.first;
        pluginEnd = search.end;
    }

    // Calls to the allocator from inside the plugin during `frames` frames.
    int allocationsIn(int frames) {
        pluginCalls = 0;
        counting = true;
        frame(frames);
        counting = false;
        return pluginCalls;
    }
#endif

    void startPending(int count) {
        const auto cb = newCallback();
        for (int i = 0; i < count; ++i) {
            http.queue(TransferScript::pending());
            call("httpGetJson", {Value::text("http://frame.test/" + std::to_string(i)), Value::function(cb)});
        }
    }
};

TEST_F(FrameAllocationTest, NoneInFramesWhereNothingEnds) {
#ifndef VELMORA_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "AddressSanitizer owns malloc in this build";
#else
    startPending(200);
    frame(2);  // the first passes may size what later ones reuse
    EXPECT_EQ(allocationsIn(20), 0);

    // More requests than any pass so far: the pass may grow once, then not again.
    startPending(300);
    frame();
    EXPECT_EQ(allocationsIn(20), 0);
    EXPECT_EQ(http.openTransfers(), 500u);
#endif
}

// The counter sees the plugin's allocations: a frame that parses a body makes some.
TEST_F(FrameAllocationTest, AFrameThatParsesABodyIsSeen) {
#ifndef VELMORA_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "AddressSanitizer owns malloc in this build";
#else
    startPending(10);
    frame(2);
    const auto cb = newCallback();
    http.queue(TransferScript::respond(R"({"id":1,"name":"a text long enough to leave the value"})"));
    call("httpGetJson", {Value::text("http://frame.test/ends"), Value::function(cb)});
    EXPECT_GT(allocationsIn(1), 0);
    ASSERT_EQ(callbackArgs(cb).size(), 1u);
    EXPECT_GT(callbackArgs(cb)[0].number(), 0);
#endif
}

}  // namespace
