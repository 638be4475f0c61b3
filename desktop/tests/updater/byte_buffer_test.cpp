/*
 * Tests ByteBuffer: appends keep every byte as the buffer grows, a move leaves the source empty,
 * and a reservation is filled without moving the data.
 */
#include "updater/byte_buffer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pexil::updater {
namespace {

TEST(ByteBuffer, GrowsWithoutLosingBytes) {
  ByteBuffer buffer;
  std::string expected;
  // Enough chunks to outgrow the first mapping several times.
  for (int i = 0; i < 600; ++i) {
    // Chunk sizes run from 16384 to 16983 bytes, 10,010,100 bytes in all.
    std::string chunk(16384 + i, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(buffer.append(chunk));
    expected += chunk;
  }
  ASSERT_EQ(buffer.size(), expected.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.bytes().data()), buffer.size()),
            expected);

  ByteBuffer moved = std::move(buffer);
  EXPECT_EQ(moved.size(), expected.size());
  EXPECT_EQ(buffer.size(), 0u);
}

TEST(ByteBuffer, ReservedSpaceIsFilledInPlace) {
  ByteBuffer buffer;
  // 32868 is 16384 + 16384 + 100, so the three appends exactly fill the reservation. An unchanged
  // data pointer then shows there was no reallocation.
  ASSERT_TRUE(buffer.reserve(32868));
  const auto* start = buffer.bytes().data();
  for (std::size_t chunk : {16384u, 16384u, 100u}) {
    ASSERT_TRUE(buffer.append(std::string(chunk, 'x')));
  }
  EXPECT_EQ(buffer.size(), 32868u);
  EXPECT_EQ(buffer.bytes().data(), start);
}

}  // namespace
}  // namespace pexil::updater
