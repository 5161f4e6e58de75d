// Many streams at once, each on its own records: interleaved call by call on
// one thread, and each on a thread of its own, every stream must make the same
// output calls and host requests as when it runs alone.
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>

#include "tests/support/corpus.h"
#include "tests/support/pic_builder.h"
#include "tests/support/stream_session.h"

namespace {

constexpr int kStreams = 64;

std::vector<uint8_t> PictureFor(int i) {
  if (i % 4 != 3) return ReadCorpus(kCorpusFiles[i % 3]);
  // Pictures of their own, some of several blocks.
  Pic p;
  for (int k = 0; k < 40 + 30 * i; ++k) {
    p.Color(static_cast<uint8_t>(0xB0 + (i + k) % 16)).Line(static_cast<uint16_t>(k * i), 5);
    if (k % 9 == 0) p.Polygon(ZigZag(1 + (i * k) % 140), k % 2 == 0);
    if (k % 13 == 0)
      p.TextSize(0, static_cast<uint16_t>(k))
          .Text(static_cast<uint8_t>(k * 5 + i), std::string(k % 30, 'w'));
  }
  return p.End();
}

enum class Step { Open, Section, Read, Save, Restore, Close };

// Open, read a few times, save, read on past the end, return, read again.
std::vector<Step> ScriptFor(int i) {
  std::vector<Step> s = {Step::Open, Step::Section};
  s.insert(s.end(), 2 + i % 5, Step::Read);
  s.push_back(Step::Save);
  s.insert(s.end(), 6, Step::Read);
  s.push_back(Step::Restore);
  s.insert(s.end(), 4, Step::Read);
  s.push_back(Step::Close);
  return s;
}

// One stream on its own host, records and recorder; stops after every
// (1 + i % 5)-th object.
class Stream {
 public:
  explicit Stream(int i) : s_(LinkedApi(), PictureFor(i), false), script_(ScriptFor(i)) {
    const int every = 1 + i % 5;
    s_.rec.breakAnswer = [every](int n) { return n % every == every - 1 ? 1u : 0u; };
  }

  // Makes the next entry-point call of the script; false once it is done.
  bool Next() {
    if (next_ == script_.size()) return false;
    switch (script_[next_++]) {
      case Step::Open:
        log_.push_back("open " + std::to_string(s_.Open()));
        break;
      case Step::Section:
        s_.Section();
        Append(s_.rec.TakeLines());
        break;
      case Step::Read:
        Append(s_.Read());
        break;
      case Step::Save:
        saved_ = s_.Save();
        log_.push_back("saved " + Quote(saved_.data(), saved_.size()));
        break;
      case Step::Restore:
        s_.Restore(saved_);
        break;
      case Step::Close:
        s_.Close();
        break;
    }
    for (const IoEvent& e : s_.host.TakeEvents()) log_.push_back(Describe(e));
    return true;
  }

  const Lines& Log() const { return log_; }

 private:
  void Append(const Lines& lines) { log_.insert(log_.end(), lines.begin(), lines.end()); }

  StreamSession s_;
  std::vector<Step> script_;
  size_t next_ = 0;
  Saved saved_{};
  Lines log_;
};

std::vector<Lines> AloneLogs() {
  std::vector<Lines> logs;
  for (int i = 0; i < kStreams; ++i) {
    Stream s(i);
    while (s.Next()) {
    }
    logs.push_back(s.Log());
  }
  return logs;
}

TEST(StressTest, StreamsInterleavedCallByCallOnOneThreadEachGiveTheirOwnCalls) {
  const std::vector<Lines> alone = AloneLogs();
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < kStreams; ++i) streams.push_back(std::make_unique<Stream>(i));
  // Every round makes one call on each stream still running, in an order
  // that changes from round to round.
  for (int round = 0, running = kStreams; running > 0; ++round) {
    running = 0;
    for (int k = 0; k < kStreams; ++k) running += streams[(k * 37 + round * 11) % kStreams]->Next();
  }
  for (int i = 0; i < kStreams; ++i) {
    ASSERT_GT(alone[i].size(), 50u);
    EXPECT_EQ(streams[i]->Log(), alone[i]) << "stream " << i;
  }
}

TEST(StressTest, StreamsOnThreadsOfTheirOwnEachGiveTheirOwnCalls) {
  const std::vector<Lines> alone = AloneLogs();
  std::vector<Lines> logs(kStreams);
  std::latch start(kStreams);
  std::vector<std::thread> threads;
  for (int i = 0; i < kStreams; ++i) {
    threads.emplace_back([i, &start, &logs] {
      Stream s(i);
      start.arrive_and_wait();
      while (s.Next()) {
      }
      logs[i] = s.Log();
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kStreams; ++i) EXPECT_EQ(logs[i], alone[i]) << "stream " << i;
}

}  // namespace
