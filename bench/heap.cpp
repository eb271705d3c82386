// The library's peak heap during a 16 MiB component download. This program puts its own malloc
// family in front of the C library's (an executable's definitions win for every shared object) and
// counts the blocks whose caller lies inside the library; the stand-in's and this program's own
// blocks are not counted.
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "bench/fixture.h"

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *pointer);
}

namespace
{

constexpr std::uint32_t kDownloadSize = 16u * 1024 * 1024;

// The library's blocks: an open-addressing table of address and size, with no allocation of its own.
class Blocks
{
public:
    void add(void *pointer, std::size_t size)
    {
        if (pointer == nullptr) {
            return;
        }
        const Lock lock{busy_};
        std::size_t i = slot(pointer);
        while (table_[i].pointer != nullptr) {
            i = (i + 1) & kMask;
        }
        table_[i] = {pointer, size};
        live_ += size;
        peak_ = live_ > peak_ ? live_ : peak_;
    }
    void remove(void *pointer)
    {
        if (pointer == nullptr) {
            return;
        }
        const Lock lock{busy_};
        std::size_t i = slot(pointer);
        while (table_[i].pointer != nullptr && table_[i].pointer != pointer) {
            i = (i + 1) & kMask;
        }
        if (table_[i].pointer == nullptr) {
            return;
        }
        live_ -= table_[i].size;
        table_[i] = {};
        // Move later entries of the run back, so that no search stops early at the hole.
        for (std::size_t j = (i + 1) & kMask; table_[j].pointer != nullptr; j = (j + 1) & kMask) {
            const Entry moved = table_[j];
            table_[j] = {};
            std::size_t k = slot(moved.pointer);
            while (table_[k].pointer != nullptr) {
                k = (k + 1) & kMask;
            }
            table_[k] = moved;
        }
    }
    void restartPeak()
    {
        const Lock lock{busy_};
        peak_ = live_;
    }
    std::size_t live() const { return live_; }
    std::size_t peak() const { return peak_; }

private:
    static constexpr std::size_t kSlots = std::size_t{1} << 18;
    static constexpr std::size_t kMask = kSlots - 1;
    struct Entry {
        void *pointer = nullptr;
        std::size_t size = 0;
    };
    class Lock
    {
    public:
        explicit Lock(std::atomic_flag &flag) : flag_(flag)
        {
            while (flag_.test_and_set(std::memory_order_acquire)) {
            }
        }
        ~Lock() { flag_.clear(std::memory_order_release); }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        std::atomic_flag &flag_;
    };
    static std::size_t slot(void *pointer)
    {
        return (reinterpret_cast<std::uintptr_t>(pointer) >> 4) * 0x9E3779B97F4A7C15ULL >> 46 & kMask;
    }

    std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
    Entry table_[kSlots];
    std::size_t live_ = 0;
    std::size_t peak_ = 0;
};

Blocks gBlocks;
// The library's code, once it is known; until then nothing is counted.
std::atomic<std::uintptr_t> gLibraryBegin{0};
std::atomic<std::uintptr_t> gLibraryEnd{0};

bool fromLibrary(const void *caller)
{
    const auto at = reinterpret_cast<std::uintptr_t>(caller);
    return at >= gLibraryBegin.load(std::memory_order_relaxed) && at < gLibraryEnd.load(std::memory_order_relaxed);
}

void *track(void *pointer, std::size_t size, const void *caller)
{
    if (fromLibrary(caller)) {
        gBlocks.add(pointer, size);
    }
    return pointer;
}

void untrack(void *pointer)
{
    if (gLibraryEnd.load(std::memory_order_relaxed) != 0) {
        gBlocks.remove(pointer);
    }
}

// The address range of the loaded object that holds `symbol`.
void findLibrary(const void *symbol)
{
    Dl_info info{};
    bench::require(dladdr(symbol, &info) != 0, "finding the library");
    struct Search {
        std::uintptr_t base;
        std::uintptr_t begin;
        std::uintptr_t end;
    } search{reinterpret_cast<std::uintptr_t>(info.dli_fbase), 0, 0};
    dl_iterate_phdr(
        [](dl_phdr_info *object, std::size_t, void *data) {
            auto &s = *static_cast<Search *>(data);
            if (object->dlpi_addr != s.base) {
                return 0;
            }
            for (int i = 0; i < object->dlpi_phnum; ++i) {
                const ElfW(Phdr) &header = object->dlpi_phdr[i];
                if (header.p_type == PT_LOAD) {
                    const std::uintptr_t begin = object->dlpi_addr + header.p_vaddr;
                    s.begin = s.begin == 0 || begin < s.begin ? begin : s.begin;
                    s.end = begin + header.p_memsz > s.end ? begin + header.p_memsz : s.end;
                }
            }
            return 1;
        },
        &search);
    bench::require(search.end != 0, "the library's segments");
    gLibraryBegin = search.begin;
    gLibraryEnd = search.end;
}

} // namespace

extern "C" {

void *malloc(std::size_t size)
{
    return track(__libc_malloc(size), size, __builtin_return_address(0));
}

void *calloc(std::size_t count, std::size_t size)
{
    return track(__libc_calloc(count, size), count * size, __builtin_return_address(0));
}

void *realloc(void *pointer, std::size_t size)
{
    untrack(pointer);
    return track(__libc_realloc(pointer, size), size, __builtin_return_address(0));
}

void *memalign(std::size_t alignment, std::size_t size)
{
    return track(__libc_memalign(alignment, size), size, __builtin_return_address(0));
}

void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    return track(__libc_memalign(alignment, size), size, __builtin_return_address(0));
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size)
{
    void *pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        return ENOMEM;
    }
    *out = track(pointer, size, __builtin_return_address(0));
    return 0;
}

void free(void *pointer)
{
    untrack(pointer);
    __libc_free(pointer);
}

} // extern "C"

// The library's own operator new calls are inline in its code; their caller is the library.
void *operator new(std::size_t size)
{
    void *pointer = track(__libc_malloc(size), size, __builtin_return_address(0));
    if (pointer == nullptr) {
        throw std::bad_alloc{};
    }
    return pointer;
}

void *operator new[](std::size_t size)
{
    void *pointer = track(__libc_malloc(size), size, __builtin_return_address(0));
    if (pointer == nullptr) {
        throw std::bad_alloc{};
    }
    return pointer;
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return track(__libc_malloc(size), size, __builtin_return_address(0));
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return track(__libc_malloc(size), size, __builtin_return_address(0));
}

void operator delete(void *pointer) noexcept
{
    free(pointer);
}

void operator delete[](void *pointer) noexcept
{
    free(pointer);
}

void operator delete(void *pointer, std::size_t) noexcept
{
    free(pointer);
}

void operator delete[](void *pointer, std::size_t) noexcept
{
    free(pointer);
}

int main()
{
    bench::Rig rig{1, {}};
    const bench::Bytes image = bench::componentImage(kDownloadSize);
    findLibrary(reinterpret_cast<const void *>(&ProcessLibCommand8));
    gBlocks.restartPeak();
    const std::size_t before = gBlocks.live();
    const std::uint32_t status = bench::download(rig.ctrlId(0), image);
    bench::require(status == 0, "download", status);
    std::printf("heap peak %zu image %u\n", gBlocks.peak() - before, kDownloadSize);
    return 0;
}
