#include "cpp_lib/page_api/common/job_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zorvik {
namespace {

TEST(job_queue, takes_jobs_in_push_order_across_threads) {
  job_queue_t queue;
  std::vector<int> order;
  std::thread worker([&] {
    while (auto job = queue.take()) job();
  });
  for (int i = 0; i < 100; ++i) queue.push([&order, i] { order.push_back(i); });
  queue.push(nullptr);
  worker.join();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace zorvik
