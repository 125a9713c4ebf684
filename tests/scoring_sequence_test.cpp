/*
** The sequence matching routines on baskets built by hand: occurrence lists, element
** splitting, element placement, the forward and backward phases under SAME and WINDOW,
** and a differential check against the reference scorer's exhaustive search.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "brute/brute_scorer.h"
#include "zyncartr/scoring/sequence_match.h"

namespace {

// The greatest item number a history may use. Arrays indexed by item have one place more, as the
// numbers start at 1 and place 0 stays free.
constexpr int kItems = 16;

/* One customer's history as the sequence scorer sees it. */
struct History {
    // The context and the basket hold plain pointers into these vectors and to each other, so a
    // History must stay where it was built: a copy would still point into the first one.
    std::vector<int32_t> items;
    std::vector<double> times;
    std::vector<uint8_t> marks = std::vector<uint8_t>(kItems + 1, 0);
    std::vector<int32_t> distinct;
    std::vector<occurrence> occ;
    std::vector<occurrence *> heads = std::vector<occurrence *>(kItems + 1, nullptr);
    seq_context ctx{};
    basket b{};

    // Observations are pairs of item and time, kept in the order given. Without a window argument
    // the limit is far wider than the spans used here.
    History(std::vector<std::pair<int, double>> obs, double same = 0, double window = 2147483647.0)
    {
        for (auto [i, t] : obs) {
            items.push_back(i);
            times.push_back(t);
        }
        // One place more than there are observations, so that an empty history still has storage
        // to point to.
        distinct.resize(items.size() + 1);
        occ.resize(items.size() + 1);
        ctx.item_marks = marks.data();
        ctx.same = same;
        ctx.window = window;
        ctx.distinct_items = distinct.data();
        ctx.occurrences = occ.data();
        ctx.occurrence_heads = heads.data();
        b.item_count = (int32_t)items.size();
        b.item_numbers = items.data();
        b.times = times.data();
        b.seq = &ctx;
        // Comes last, since it works through the pointers set above and links the occurrences of
        // each item from its head.
        prepare_occurrences(&b);
    }
    // Also runs after a test has called clear_occurrences itself, so clearing a second time has to
    // be harmless.
    ~History() { clear_occurrences(&b); }

    // Follows the links from the item's head, so the result shows the order of the list and not
    // that of the observations. An item without a linked occurrence gives an empty vector.
    std::vector<double> times_of(int item) const
    {
        std::vector<double> out;
        for (const occurrence *o = heads[item]; o != nullptr; o = o->next) out.push_back(o->time);
        return out;
    }
};

/* A sequence written as elements of item numbers, with the -1 separators of a rule. */
struct Sequence {
    // The split elements point into this vector, so it is filled completely before the split and
    // must not change or move afterwards.
    std::vector<int32_t> entries;
    seq_element el[SEQ_ELEMENT_MAX];
    int32_t n = 0;
    explicit Sequence(const std::vector<std::vector<int>> &elements)
    {
        for (const auto &e : elements) {
            for (int i : e) entries.push_back(i);
            entries.push_back(-1);
        }
        // For {{A, D}, {B}} the entries are 1, 4, -1, 2, -1 and n is 2. No elements at all gives n
        // = 0.
        n = split_entries(entries.data(), (int32_t)entries.size(), el, SEQ_ELEMENT_MAX);
    }
};

// Builds the elements afresh for each call, because placing an element writes its start and end.
// The cast only removes the const of the parameter; the histories passed in are not const objects
// themselves.
bool contained(const History &h, const std::vector<std::vector<int>> &seq)
{
    Sequence s(seq);
    return sequence_contained(s.n, s.el, const_cast<seq_context *>(&h.ctx)) == 1;
}

// Numbers start at 1 and have to stay within kItems.
enum { A = 1, B = 2, C = 3, D = 4 };

TEST(SequenceOccurrences, EachItemIsLinkedInTimeOrderTiesInObservationOrder)
{
    History h({{A, 5}, {B, 1}, {A, 2}, {A, 5}, {A, 3}, {B, 1}});
    EXPECT_EQ(h.times_of(A), (std::vector<double>{2, 3, 5, 5}));
    EXPECT_EQ(h.times_of(B), (std::vector<double>{1, 1}));
    /* Ties keep observation order: the first A at 5 is the first entry. */
    const occurrence *a5 = h.heads[A]->next->next;
    EXPECT_EQ(a5, &h.occ[5]);   /* records are used from the last entry to the first */
    EXPECT_EQ(h.ctx.distinct_count, 2);
    EXPECT_EQ(h.distinct[0], A);
    EXPECT_EQ(h.distinct[1], B);
    // The marks are needed only while the distinct items are collected and must be zero again when
    // the preparation is done.
    for (uint8_t m : h.marks) EXPECT_EQ(m, 0);
}

TEST(SequenceOccurrences, MissingTimesAreNotLinkedAndHeadsAreClearedAfterwards)
{
    double missing = std::nan("");
    {
        History h({{A, missing}, {A, 4}, {C, missing}});
        EXPECT_EQ(h.times_of(A), (std::vector<double>{4}));
        EXPECT_EQ(h.heads[C], nullptr);
        // C counts as a distinct item although its only time is missing and its head stays null.
        // An item in the distinct list therefore need not have an occurrence.
        EXPECT_EQ(h.ctx.distinct_count, 2);
        clear_occurrences(&h.b);
        for (occurrence *p : h.heads) EXPECT_EQ(p, nullptr);
    }
}

TEST(SequenceElements, RunsClosedBySeparatorsAreElements)
{
    std::vector<int32_t> e = {A, B, -1, -1, C, -1, D};
    seq_element el[SEQ_ELEMENT_MAX];
    ASSERT_EQ(split_entries(e.data(), (int32_t)e.size(), el, SEQ_ELEMENT_MAX), 2);   /* empty run, open tail: none */
    EXPECT_EQ(el[0].count, 2);
    EXPECT_EQ(el[0].items, e.data());
    EXPECT_EQ(el[1].count, 1);
    EXPECT_EQ(el[1].items, e.data() + 4);

    // 450 elements of one item each are more than the array takes: the split stops at the limit it
    // was given instead of writing past the end.
    std::vector<int32_t> many;
    for (int i = 0; i < 450; i++) {
        many.push_back(A);
        many.push_back(-1);
    }
    EXPECT_EQ(split_entries(many.data(), (int32_t)many.size(), el, SEQ_ELEMENT_MAX), SEQ_ELEMENT_MAX);
}

TEST(SequenceFind, ElementIsPlacedAtItsEarliestOccurrencesWithinSame)
{
    // The observations are out of time order on purpose: the A at 3 comes after the D at 4, so the
    // retry depends on the sorted links.
    History h({{A, 1}, {D, 4}, {A, 3}, {D, 9}}, /*same=*/2);
    Sequence s({{A, D}});
    ASSERT_EQ(find_element(&s.el[0], &h.ctx, 0, 0), 1);
    EXPECT_EQ(s.el[0].start, 3);   /* A at 1 and D at 4 are too far apart; A at 3 joins D at 4 */
    EXPECT_EQ(s.el[0].end, 4);
    ASSERT_EQ(find_element(&s.el[0], &h.ctx, 5, 1), 0);   /* no A at 5 or later */

    // An element without items counts as found. Its start and end come back as the two huge values
    // with start above end, so neither can be taken for a time of the history.
    seq_element empty{0, nullptr, 0, 0};
    ASSERT_EQ(find_element(&empty, &h.ctx, 0, 1), 1);
    EXPECT_EQ(empty.start, SEQ_TIME_HUGE);
    EXPECT_EQ(empty.end, -SEQ_TIME_HUGE);
}

TEST(SequenceFind, RightSideTakesOnlyOccurrencesStrictlyAfterTheBound)
{
    // SAME is 0 here, so the items of {B, C} must have equal times. Only B and C at 5 qualify.
    History h({{B, 3}, {B, 5}, {C, 5}});
    Sequence s({{B}, {B, C}});
    // The bound itself is excluded: after 3 the B at 5 is taken, and after 5 there is none left.
    ASSERT_EQ(find_right_side(&s.el[0], &h.ctx, 3), 1);
    EXPECT_EQ(s.el[0].end, 5);
    ASSERT_EQ(find_right_side(&s.el[0], &h.ctx, 5), 0);
    ASSERT_EQ(find_right_side(&s.el[1], &h.ctx, 0), 1);   /* B at 3 and C at 5: retried from 3 */
    EXPECT_EQ(s.el[1].end, 5);
}

// One history with its limits, the sequence looked for and the answer. The history is in
// observation order, which may differ from time order.
struct ContainCase {
    const char *what;
    std::vector<std::pair<int, double>> history;
    double same, window;
    std::vector<std::vector<int>> seq;
    bool expected;
};

class SequenceContained : public ::testing::TestWithParam<ContainCase> {};

TEST_P(SequenceContained, AgreesWithTheDefinition)
{
    const ContainCase &c = GetParam();
    History h(c.history, c.same, c.window);
    EXPECT_EQ(contained(h, c.seq), c.expected) << c.what;
}

// Wider than the span of any history tested here, so that WINDOW has no effect. It equals the
// default of History.
constexpr double kNoWindow = 2147483647.0;

// Both limits include their own value. Times 1 and 3 fit one element under SAME 2, and for that
// reason cannot be two elements in order. With WINDOW 5, A at 1 and B at 10 span 9 and fail, while
// A at 6 gives 4 and passes. Over three elements the forward phase takes A 1, B 3 and C 12, a span
// of 11; going back from C gives B 8 and A 7, a span of exactly 5, which is allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SequenceContained,
    ::testing::Values(
        ContainCase{"A then B", {{A, 1}, {B, 2}}, 0, kNoWindow, {{A}, {B}}, true},
        ContainCase{"B then A is not A then B", {{B, 1}, {A, 2}}, 0, kNoWindow, {{A}, {B}}, false},
        ContainCase{"the same time is no order", {{A, 1}, {B, 1}}, 0, kNoWindow, {{A}, {B}}, false},
        ContainCase{"SAME joins A and D", {{A, 1}, {D, 3}}, 2, kNoWindow, {{A, D}}, true},
        ContainCase{"SAME is too short", {{A, 1}, {D, 4}}, 2, kNoWindow, {{A, D}}, false},
        ContainCase{"a later A joins D", {{A, 1}, {D, 4}, {A, 3}}, 2, kNoWindow, {{A, D}}, true},
        ContainCase{"the gap must exceed SAME", {{A, 1}, {B, 3}}, 2, kNoWindow, {{A}, {B}}, false},
        ContainCase{"WINDOW fails", {{A, 1}, {B, 10}}, 0, 5, {{A}, {B}}, false},
        ContainCase{"backward phase moves A to 6", {{A, 1}, {A, 6}, {B, 10}}, 0, 5, {{A}, {B}}, true},
        ContainCase{"backward phase over three elements",
                    {{A, 1}, {B, 3}, {A, 7}, {B, 8}, {C, 12}}, 0, 5, {{A}, {B}, {C}}, true},
        ContainCase{"observations out of time order", {{A, 2}, {A, 1}}, 0, kNoWindow, {{A}, {A}}, true},
        ContainCase{"out of order, three times", {{B, 9}, {A, 5}, {B, 2}, {A, 1}}, 0, 5, {{A}, {B}}, true},
        ContainCase{"an empty sequence", {{A, 1}}, 0, kNoWindow, {}, true},
        ContainCase{"an absent item", {{A, 1}}, 0, kNoWindow, {{C}}, false},
        /* Large times (epoch milliseconds, yyyymmddhhmmss numbers): "later" stays exact
           and a retry from a later bound makes progress. */
        ContainCase{"epoch ms: the same time is no order", {{A, 1700000000000.0}, {B, 1700000000000.0}},
                    0, kNoWindow, {{A}, {B}}, false},
        ContainCase{"epoch ms: one ms later", {{A, 1700000000000.0}, {B, 1700000000001.0}}, 0, kNoWindow,
                    {{A}, {B}}, true},
        ContainCase{"yyyymmddhhmmss: a later A joins D",
                    {{A, 20261218204300.0}, {D, 20261218204305.0}, {A, 20261218204304.0}}, 1, kNoWindow,
                    {{A, D}}, true},
        ContainCase{"2^40: no A close enough to D", {{A, 1099511627776.0}, {D, 1099511627781.0}}, 1,
                    kNoWindow, {{A, D}}, false},
        ContainCase{"2^53: the gap must exceed SAME", {{A, 9007199254740992.0}, {B, 9007199254740994.0}}, 2,
                    kNoWindow, {{A}, {B}}, false}));

// Checks the step to the next greater double across signs, zeros and infinities. Near 1.7e12 that
// step is 2^-12, or 0.000244140625, so a fixed small addition would not serve for all times.
TEST(SequenceTime, LaterIsTheNextDoubleUp)
{
    struct Case {
        double t, next;
    };
    const double denorm = 4.9406564584124654e-324;
    // Both zeros step to the smallest positive double. The step up from its negative is zero, and
    // the comparison does not tell -0.0 from 0.0.
    for (Case c : {Case{1.0, 1.0 + 2.220446049250313e-16}, Case{-1.0, -(1.0 - 1.1102230246251565e-16)},
                   Case{0.0, denorm}, Case{-0.0, denorm}, Case{-denorm, -0.0},
                   Case{1700000000000.0, 1700000000000.0 + 0.000244140625},
                   Case{-INFINITY, -1.7976931348623157e308}, Case{1.7976931348623157e308, INFINITY},
                   Case{INFINITY, INFINITY}}) {
        EXPECT_EQ(seq_time_after(c.t), c.next) << c.t;
        // Infinity has nothing above it and stays as it is, so it is left out of the strict check.
        if (c.t != INFINITY) {
            EXPECT_GT(seq_time_after(c.t), c.t) << c.t;
        }
    }
    // Tested apart from the table because a NaN is not equal to itself.
    EXPECT_TRUE(std::isnan(seq_time_after(NAN)));
}

/* Bounds and spans with SAME and WINDOW are taken exactly, where the rounded sum or
   difference would be on the wrong side: beyond 2^53 the doubles are 2 apart. */
TEST(SequenceTime, SumsAndSpansAreExact)
{
    const double p53 = 9007199254740992.0, tiny = 8.673617379884035e-19;   /* 2^-60 */
    struct Sum {
        double a, b, floor, ceil;
    };
    // The floor is the greatest double not above the exact sum and the ceil the least not below
    // it. For p53 + 2 plus 1 the exact sum is p53 + 3, which is no double, so they are p53 + 2 and
    // p53 + 4. Where the sum is a double, as with 3 + 4, both are the sum itself.
    for (Sum c : {Sum{p53 + 2, 1, p53 + 2, p53 + 4}, Sum{p53 + 2, 2, p53 + 4, p53 + 4}, Sum{1, tiny, 1, seq_time_after(1)},
                  Sum{1, -tiny, 1 - 1.1102230246251565e-16, 1}, Sum{p53 + 4, -1, p53 + 2, p53 + 4},
                  Sum{3, 4, 7, 7}, Sum{INFINITY, 1, INFINITY, INFINITY}}) {
        EXPECT_EQ(seq_sum_floor(c.a, c.b), c.floor) << c.a << " + " << c.b;
        EXPECT_EQ(seq_sum_ceil(c.a, c.b), c.ceil) << c.a << " + " << c.b;
    }
    struct Span {
        double later, earlier, limit;
        bool above;
    };
    // The exact p53 - (-0.5) is above the limit p53, though the difference rounded to a double
    // equals it. A span equal to the limit, as 5 - 3 with 2, is not above it.
    for (Span c : {Span{p53 + 4, p53 + 2, 1, true}, Span{p53 + 2, p53 + 2, 1, false}, Span{p53, -0.5, p53, true},
                   Span{p53, 0, p53, false}, Span{p53, 0.5, p53, false}, Span{5, 3, 2, false}, Span{5.5, 3, 2, true},
                   Span{1e300, -1e300, INFINITY, false}, Span{INFINITY, 0, 1e300, true}}) {
        EXPECT_EQ(seq_span_above(c.later, c.earlier, c.limit) != 0, c.above)
            << c.later << " - " << c.earlier << " > " << c.limit;
        // The reference has its own form of this comparison. It must give the same answers, or a
        // disagreement in the random test could come from the reference.
        EXPECT_EQ(brute::difference_above(c.later, c.earlier, c.limit), c.above)
            << "reference: " << c.later << " - " << c.earlier << " > " << c.limit;
    }
}

/* Random histories and sequences: the method and the exhaustive search agree, on small
   times and on times beyond 2^40, where a millionth is below the spacing of doubles. */
class SequenceContainedDifferential : public ::testing::TestWithParam<double> {};

TEST_P(SequenceContainedDifferential, AgreesWithExhaustiveSearch)
{
    const double base = GetParam();
    // The seed is the same for each base and the base takes no part in the draws, so all bases run
    // the same cases moved along the time axis.
    std::mt19937 rng(20240601);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int disagreements = 0, containedCount = 0;
    const int kCases = 20000;
    for (int c = 0; c < kCases; c++) {
        int items = pick(1, 4);
        std::vector<std::pair<int, double>> obs;
        int n = pick(0, 10);
        // Few items and 21 possible times make repeats and ties frequent. Steps of one half are
        // exact doubles at each of the bases, so the times themselves are not rounded.
        for (int i = 0; i < n; i++) obs.emplace_back(pick(1, items), base + pick(0, 20) * 0.5);
        double same = pick(0, 4) * 0.5;
        // About one case in four has no window. In the others it exceeds SAME by 0.5 to 6: SAME 1
        // and a draw of 3 give 2.5.
        double window = pick(0, 3) == 0 ? kNoWindow : same + pick(1, 12) * 0.5;
        std::vector<std::vector<int>> seq(pick(1, 3));
        for (auto &e : seq) {
            int k = pick(1, 3);
            for (int i = 0; i < k; i++) e.push_back(pick(1, items));
        }
        History h(obs, same, window);
        bool got = contained(h, seq);

        brute::Customer cust;
        // The reference names items by text, so the numbers are turned into strings here and in
        // the sequence below, in the same way.
        for (auto [i, t] : obs) cust.events.push_back({std::to_string(i), t});
        std::vector<brute::Element> bseq;
        for (auto &e : seq) {
            bseq.emplace_back();
            for (int i : e) bseq.back().push_back(std::to_string(i));
        }
        brute::Options o;
        o.same = same;
        o.window = window;
        bool want = brute::contains(bseq, brute::occurrences_of(cust, {}), o);
        containedCount += want;
        // The counter goes up only on a disagreement. The first five are printed in full and the
        // rest are only counted for the check at the end.
        if (got != want && disagreements++ < 5) {
            std::string text;
            for (auto [i, t] : obs) text += " " + std::to_string(i) + "@" + std::to_string(t);
            std::string st;
            for (auto &e : seq) {
                st += " {";
                for (int i : e) st += std::to_string(i) + " ";
                st += "}";
            }
            ADD_FAILURE() << "same " << same << " window " << window << " history" << text
                          << " sequence" << st << ": method " << got << ", search " << want;
        }
    }
    EXPECT_EQ(disagreements, 0);
    // More than 2000 of the 20000 cases must be contained; otherwise a method that answers no too
    // readily could agree almost throughout.
    EXPECT_GT(containedCount, kCases / 10);   /* the cases are not all trivial */
}

INSTANTIATE_TEST_SUITE_P(Bases, SequenceContainedDifferential,
                         ::testing::Values(0.0, 1099511627776.0, 20261218204300.0));

}  // namespace
