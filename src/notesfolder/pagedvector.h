#pragma once
// Vectors as large as a big folder (a million names, records, slots) in pages mapped for them:
// glibc keeps what a thread's arena frees at the arena's top, trimmed or not, so a large block
// from malloc outlives its use there; mapped pages go back to the system as soon as they are
// freed. Small vectors come from the heap as usual.

#include <cstddef>
#include <new>
#include <sys/mman.h>
#include <vector>

namespace tavrin::notesFolder {

template<typename T> struct PageAllocator
{
    using value_type = T;
    static constexpr std::size_t MappedFrom = 64 * 1024;

    PageAllocator() = default;
    template<typename U> PageAllocator(const PageAllocator<U> &) { }

    T *allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < MappedFrom)
            return static_cast<T *>(::operator new(bytes));
        void *p
            = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < MappedFrom)
            ::operator delete(p);
        else
            ::munmap(p, bytes);
    }
    template<typename U> bool operator==(const PageAllocator<U> &) const { return true; }
};

template<typename T> using PagedVector = std::vector<T, PageAllocator<T>>;

} // namespace tavrin::notesFolder
