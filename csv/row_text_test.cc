#include "csv/row_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace wfconv {
namespace {

// Writes every row of a record of nr_pt samples, all of the byte `sample`, in blocks of
// ROW_BLOCK_SIZE; returns the rows' lengths.
template <typename Layout>
std::vector<std::size_t> row_lengths(Layout layout, std::int32_t nr_pt, unsigned char sample) {
  std::vector<std::size_t> lengths;
  std::vector<unsigned char> samples(ROW_BLOCK_SIZE * 2, sample);
  std::vector<char> text(ROW_BLOCK_SIZE * MAX_ROW_SIZE + MAX_ROW_SIZE);
  Layout rows = layout.at(0);
  for (std::int64_t i = 0; i < nr_pt;) {
    std::int64_t left = (std::int64_t{nr_pt} - i + Layout::STEP - 1) / Layout::STEP;
    std::size_t now = left < static_cast<std::int64_t>(ROW_BLOCK_SIZE)
                          ? static_cast<std::size_t>(left)
                          : ROW_BLOCK_SIZE;
    char* end = rows.put_rows(text.data(), i, samples.data(), now);
    const std::string block(text.data(), end);
    for (std::size_t start = 0; start < block.size();) {
      std::size_t row_end = block.find("\r\n", start) + 2;
      lengths.push_back(row_end - start);
      start = row_end;
    }
    i += static_cast<std::int64_t>(now) * Layout::STEP;
  }
  return lengths;
}

TEST(RowText, TheLongestRowIsSafeAndTightWhereTheIndexGainsADigit) {
  // The raw index's digits change at 10, 100, 1000: the estimate follows the last index, no row
  // is longer, and the longest row of -128 samples is exactly as long.
  SampleTexts texts;
  fill_raw_texts(&texts);
  struct Case {
    std::int32_t nr_pt;
    // "99,-128\r\n" is 9 bytes; "98,-128,-128\r\n" 14; an envelope of 11 ends at index 10.
    std::size_t single, envelope;
  };
  const Case cases[] = {{10, 8, 13},   {11, 9, 14},    {100, 9, 14},   {101, 10, 15},
                        {102, 10, 15}, {1000, 10, 15}, {1001, 11, 16}, {1002, 11, 16}};
  for (const Case& c : cases) {
    const RawRows<1> single{{}, texts};
    const RawRows<2> pairs{{}, texts};
    EXPECT_EQ(single.longest_row(c.nr_pt), c.single) << c.nr_pt;
    EXPECT_EQ(pairs.longest_row(c.nr_pt), c.envelope) << c.nr_pt;
    const auto single_rows = row_lengths(single, c.nr_pt, 0x80);
    const auto pair_rows = row_lengths(pairs, c.nr_pt, 0x80);
    EXPECT_EQ(*std::max_element(single_rows.begin(), single_rows.end()), c.single) << c.nr_pt;
    EXPECT_EQ(*std::max_element(pair_rows.begin(), pair_rows.end()), c.envelope) << c.nr_pt;
  }
  // The smallest count of all has its last index far below zero: one digit, no overflow.
  const RawRows<1> single{{}, texts};
  EXPECT_EQ(single.longest_row(-2147483647 - 1), 8u);
}

TEST(RowText, ABlockLeavesTheRowReserveAtItsBuffersEnd) {
  // The rows that surely fit, each as long as the longest, and room for the last row's 16-byte
  // field copies after them.
  struct Case {
    std::size_t buffer, longest, rows;
  };
  const Case cases[] = {{256, 8, 24}, {256, 9, 21},       {256, 17, 11},
                        {256, 48, 4}, {196608, 21, 9359}, {196608, 43, 4570}};
  for (const Case& c : cases) {
    EXPECT_EQ(rows_per_block(c.buffer, c.longest), c.rows) << c.buffer << ", " << c.longest;
    EXPECT_LE(c.rows * c.longest + MAX_ROW_SIZE, c.buffer);
    EXPECT_GT((c.rows + 1) * c.longest + MAX_ROW_SIZE, c.buffer);
  }
}

}  // namespace
}  // namespace wfconv
