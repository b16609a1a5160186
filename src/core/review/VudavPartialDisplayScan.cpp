/*
 * Runs the diff callback for many paths on a few threads and collects the paths whose parse is
 * partial. Workers draw indexes from a shared counter and set flags; the caller joins them, then
 * reads the flags in input order.
 */
#include "core/review/VudavPartialDisplayScan.h"

#include "core/review/VudavDiff.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace corvel::VudavPartialDisplayScan {

QStringList scan(const QStringList &paths, int width, const std::function<QString(const QString &)> &diff)
{
    const qsizetype count = paths.size();
    // One flag per path, each written by the one worker that took its index.
    std::vector<char> partial(size_t(count), 0);
    std::atomic<qsizetype> next{ 0 };
    const auto work = [&] {
        for (qsizetype index = next.fetch_add(1); index < count; index = next.fetch_add(1)) {
            // Starts true so that a throw leaves it set; an exception leaving the thread function
            // would end the program.
            bool shownInPart = true;
            try {
                shownInPart = VudavDiffParser::parse(diff(paths.at(index))).isPartiallyShown();
            } catch (...) {
            }
            // A char per flag, since the packed bits of a vector<bool> would make writes for
            // neighbouring paths race.
            partial[size_t(index)] = shownInPart ? 1 : 0;
        }
    };
    // A width below 1 still gives one worker, and two paths with width 4 start two threads.
    const qsizetype workers = std::min<qsizetype>(std::max(width, 1), count);
    std::vector<std::thread> threads;
    threads.reserve(size_t(workers));
    for (qsizetype i = 0; i < workers; ++i)
        threads.emplace_back(work);
    for (std::thread &thread : threads)
        thread.join();
    QStringList result;
    for (qsizetype i = 0; i < count; ++i)
        if (partial[size_t(i)])
            result.append(paths.at(i));
    return result;
}

} // namespace corvel::VudavPartialDisplayScan
