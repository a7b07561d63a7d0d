#pragma once
// A few cores for the walks over a big list file's text. Every piece runs before the call
// returns: no thread outlives it, so nothing of ours runs once the host has unloaded us.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

// How many pieces `amount` of work is worth at `perPiece` each at least (smaller ones cost
// more to start than they save), and no more than the cores, up to eight.
inline std::size_t parallelPieces(std::size_t amount, std::size_t perPiece) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min({amount / perPiece, cores, std::size_t{8}}));
}

// Runs work(0) .. work(count - 1), the first on the calling thread, the others on threads of
// their own while those can be made (else on the calling thread, after its own). Returns
// once all have ended; an exception of any piece is then thrown again here (the first one
// in piece order).
template <typename Work>
void runPieces(std::size_t count, Work&& work) {
    std::vector<std::exception_ptr> failed(count);
    const auto runOne = [&](std::size_t i) {
        try {
            work(i);
        } catch (...) {
            failed[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    std::size_t started = 1;
    try {
        threads.reserve(count > 0 ? count - 1 : 0);
        for (; started < count; ++started) threads.emplace_back(runOne, started);
    } catch (...) {
        // No thread (out of handles or memory): the rest run here.
    }
    if (count > 0) runOne(0);
    for (std::size_t i = started; i < count; ++i) runOne(i);
    for (std::thread& thread : threads) thread.join();
    for (const std::exception_ptr& failure : failed)
        if (failure) std::rethrow_exception(failure);
}
