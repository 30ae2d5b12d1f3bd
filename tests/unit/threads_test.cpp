// No routine keeps state: calls on different outputs may run at once.  Eight
// threads call every routine on their own outputs many times over and must
// each get the bits of a single-threaded call.
#include <thread>

#include "unit_common.hpp"

using namespace hzu;

namespace {

// All outputs of one pass over the routines, flattened in a fixed order.
std::vector<double> run_all(const hzt::Dataset& d) {
    // Counts go to the routines as doubles by address; nn and mm are the same counts as sizes for
    // the buffers, and g's 4 entries match len.
    const double n = d.n, m = d.m(), len = 4, step = 2;
    const auto nn = static_cast<size_t>(d.n), mm = static_cast<size_t>(d.m());
    std::vector<double> out;
    // Copies the values out at once, so a, b and f can be reused: the comma operator finishes each
    // routine call before its take reads the buffer.
    auto take = [&](const std::vector<double>& v) { out.insert(out.end(), v.begin(), v.end()); };
    std::vector<double> a(nn), b(mm), c(nn * NCOV), e(mm * NCOV), f(mm), g(4);
    clin(d.x.data(), &n, d.beta.data(), a.data()), take(a);
    soms0(d.x.data(), d.idx.data(), &n, d.beta.data(), b.data()), take(b);
    soms0b(d.x.data(), d.idx.data(), &n, d.beta.data(), a.data()), take(a);
    hzt::RowTable s1(mm);
    soms1(d.x.data(), d.idx.data(), &n, d.beta.data(), s1.table()), take(s1.flatten());
    nbriskb(d.idx.data(), &n, &len, &step, b.data()), take(b);
    nbrisk(d.idx.data(), &n, &len, &step, g.data()), take(g);
    kaplan(d.idx.data(), &n, &m, d.status.data(), b.data(), f.data()), take(b), take(f);
    nelson(d.idx.data(), &n, &m, d.status.data(), b.data(), f.data()), take(b), take(f);
    comlik(d.x.data(), d.idx.data(), &n, d.beta.data(), a.data()), take(a);
    comlik1(d.x.data(), d.idx.data(), &n, d.beta.data(), c.data()), take(c);
    hazc(d.x.data(), d.idx.data(), d.status.data(), &n, d.beta.data(), b.data(), e.data(), f.data());
    take(b), take(e), take(f);
#if HAZKIT_TEST_FULL
    ahazc(d.w.data(), d.idx.data(), d.status.data(), &n, b.data()), take(b);
    akaplan(d.idx.data(), &n, &m, d.status.data(), b.data()), take(b);
    soms0c(d.w.data(), d.idx.data(), &n, b.data()), take(b);
#endif
    return out;
}

TEST(Threads, ConcurrentCallsGiveTheSingleThreadedBits) {
    std::vector<hzt::Dataset> sets;
    std::vector<std::vector<double>> want;
    for (uint64_t seed = 0; seed < 8; ++seed) {
        sets.push_back(hzt::random_dataset(seed + 100, static_cast<hzt::Shape>(seed % hzt::kShapeCount)));
        // The expected bits are computed before any thread starts.
        want.push_back(run_all(sets.back()));
    }
    // One counter per thread: distinct int elements can be written concurrently without a lock.
    std::vector<int> bad(8, 0);
    std::vector<std::thread> pool;
    // t is captured by value because the loop goes on changing it while the threads run.
    for (size_t t = 0; t < 8; ++t)
        pool.emplace_back([&, t] {
            for (int rep = 0; rep < 25; ++rep) {
                // Threads at the same rep use different sets: thread 3 at rep 6 takes set 1 (9 %
                // 8). The 25 reps cover every set three times and the starting one a fourth.
                const size_t s = (t + static_cast<size_t>(rep)) % sets.size();
                const auto got = run_all(sets[s]);
                // Sizes are compared first, so the bit comparison cannot run past the shorter
                // vector.
                if (got.size() != want[s].size() ||
                    hzt::first_mismatch(got.data(), want[s].data(), got.size()) != got.size())
                    ++bad[t];
            }
        });
    // Joining makes the counts visible here and keeps the captured locals alive until every thread
    // has ended.
    for (auto& th : pool) th.join();
    for (size_t t = 0; t < 8; ++t) EXPECT_EQ(0, bad[t]) << "thread " << t;
}

}  // namespace
