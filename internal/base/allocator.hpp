#pragma once
// How the process's memory allocator treats the large buffers of pictures.
//
// A conversion decodes, resizes and encodes pictures of tens of megabytes, one
// after the other on every core. Memory fresh from the system costs a page fault
// and the zeroing of every page; on small pages a batch of photos spent a
// quarter of its CPU time there. The programs therefore run on jemalloc
// (allocator.cpp holds its settings, which it reads as the program starts):
//   - freed memory is kept for the next picture and handed back to the system
//     within about a second once no picture needs it, by a thread of the
//     allocator's own, so an idle window does not sit on a burst's memory.
//     Blocks over 8 MiB (a whole picture, a progressive JPEG's coefficients) come
//     from an arena of their own that hands them back as soon as they are freed;
//     keeping them through a run did not make one faster (bench/README.md);
//   - its memory comes in huge pages where the system gives them on request
//     (transparent huge pages in "madvise" mode).
// Where jemalloc is not linked (sanitizer builds), glibc is told to give every
// buffer of 1 MiB or more back to the system when it is freed.

namespace marrowfen {

// Called first thing in main, before any thread starts.
void configureAllocator();

}  // namespace marrowfen
