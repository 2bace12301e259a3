// `zentu update` killed with SIGKILL at random moments of its run, over and over: the
// executable's path always holds a complete executable, the old one or the new one, and it
// runs; what a killed update leaves beside it never stops the next update. The releases
// alternate, so that kills land in updates in both directions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

#include "support/child.h"
#include "update_fixture.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// The loop stops at kMaxKills, or earlier once it has spent kBudget, made kMinKills and seen
// kills land both before and after the replacement (a few random delays can all fall on one
// side of it). Under AddressSanitizer the executable is about 90 MB even without its debug
// sections and one update takes seconds, so there the budget decides and the floor is one kill
// of each kind.
constexpr int kMaxKills = 50;
#if defined(__SANITIZE_ADDRESS__)
constexpr int kMinKills = 3;
constexpr auto kBudget = 10s;
#else
constexpr int kMinKills = 20;
constexpr auto kBudget = 25s;
#endif
// How often the directory is looked at while an update runs: often enough to see its short
// steps, seldom enough to leave it its share of the processors.
constexpr auto kLook = 200us;

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class UpdateUnderKill : public Update {
 protected:
  void SetUp() override {
    Update::SetUp();
    // Without its debug sections the copy is several times smaller, so an update is quick
    // and there is time for many kills.
    auto r = RunProcess("/usr/bin/strip", {"--strip-debug", exe});
    ASSERT_EQ(r.status, 0) << r.err;
    original = ReadText(exe);
  }

  // Files beside the executable other than itself and its backup.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp.file("bin"))) {
      std::string name = e.path().filename().string();
      if (name != "zentu" && name != "zentu.bak") names.push_back(name);
    }
    return names;
  }
};

TEST_F(UpdateUnderKill, ExecutableIsAlwaysOldOrNew) {
  // Both contents run: the second is the first with a marker appended.
  const std::string content[2] = {original, original + "\n#release 2\n"};
  // One signed release for each content, both newer than the running version.
  std::string manifest[2], sig[2];
  for (int i : {0, 1}) {
    manifest[i] = publish("99.0." + std::to_string(i), content[i]);
    sig[i] = Base64Encode(sign(manifest[i], keyPEM)) + "\n";
  }
  // Which content the path holds: 0, 1, or -1 for anything else (missing, cut short, mixed).
  auto holding = [&] {
    std::string now = ReadText(exe);
    return now == content[0] ? 0 : now == content[1] ? 1 : -1;
  };
  // Publishes the release of the content the path does not hold.
  auto offerTheOther = [&](int held) { serve(manifest[1 - held], sig[1 - held]); };

  // An uninterrupted update, watched from outside: when its temporary file appears, when the
  // path changes to another file, and when it ends.
  offerTheOther(0);
  microseconds written{-1}, swapped{-1}, took{0};
  {
    const ino_t before = inodeOf(exe);
    const auto start = Clock::now();
    Child timed(exe, updateArgs(), options(), tmp.path(), "timed");
    auto since = [&] { return std::chrono::duration_cast<microseconds>(Clock::now() - start); };
    while (timed.Running()) {
      if (written.count() < 0 && !leftovers().empty()) written = since();
      if (swapped.count() < 0 && inodeOf(exe) != before) swapped = since();
      std::this_thread::sleep_for(kLook);
    }
    took = since();
    // A run shorter than the time between two looks changes the path unseen: it is then seen
    // here, as changed at the end.
    if (swapped.count() < 0 && inodeOf(exe) != before) swapped = took;
    ASSERT_EQ(timed.Wait(), 0) << timed.Err();
  }
  ASSERT_EQ(holding(), 1);
  ASSERT_GE(swapped.count(), 0);
  // The kills take turns at three kinds of moment, since the timing of a whole run varies too
  // much to aim at its short steps by the clock alone: anywhere in the run (and a little
  // beyond); within the stretch that starts when the temporary file appears; and just after
  // the path first changes, where a replacement that is not one atomic step would show.
  enum Aim { Anywhere, FromTheTemporaryFile, FromThePathChange };
  const char* aimText[] = {"", "the temporary file + ", "the path change + "};
  std::mt19937 rng(1218);
  std::uniform_int_distribution<long> anyMoment(0, took.count() * 5 / 4);
  const microseconds stretch = written.count() >= 0 && written < swapped ? swapped - written : took / 10;
  std::uniform_int_distribution<long> whileReplacing(0, stretch.count() * 3 / 2);
  std::uniform_int_distribution<long> rightAfter(0, 2000);

  int kills = 0, replaced = 0, held = holding();
  const auto loopStart = Clock::now();
  auto enough = [&] {
    return kills >= kMinKills && Clock::now() - loopStart >= kBudget && replaced > 0 && replaced < kills;
  };
  while (kills < kMaxKills && !enough()) {
    const int before = held;
    offerTheOther(before);
    const Aim aim = static_cast<Aim>(kills % 3);
    const microseconds delay(aim == Anywhere ? anyMoment(rng) : aim == FromTheTemporaryFile ? whileReplacing(rng)
                                                                                             : rightAfter(rng));
    {
      const size_t left = leftovers().size();
      const ino_t was = inodeOf(exe);
      Child victim(exe, updateArgs(), options(), tmp.path(), "victim");
      auto waitUntil = [&](const std::function<bool()>& seen) {
        while (!seen() && victim.Running()) std::this_thread::sleep_for(kLook);
      };
      if (aim == FromTheTemporaryFile) waitUntil([&] { return leftovers().size() > left; });
      if (aim == FromThePathChange) waitUntil([&] { return inodeOf(exe) != was; });
      std::this_thread::sleep_for(delay);
      victim.Signal(SIGKILL);
      ASSERT_TRUE(victim.Wait(10s).has_value());
    }
    ++kills;
    const int after = held = holding();
    ASSERT_NE(after, -1) << "kill " << kills << " after " << aimText[aim] << delay.count() << " µs: " << exe
                         << " is neither the old nor the new executable";
    if (after != before) {
      // The new file runs (the old one ran the update).
      ++replaced;
      auto ran = run({"version"});
      ASSERT_EQ(ran.status, 0) << "kill " << kills << ": " << ran.err;
      ASSERT_EQ(ran.out, "zentu " ZENTU_VERSION "\n");
    }
    // A backup, when there is one, is whole too.
    if (std::filesystem::exists(exe + ".bak")) {
      std::string bak = ReadText(exe + ".bak");
      ASSERT_TRUE(bak == content[0] || bak == content[1]) << "kill " << kills << ": the backup is cut short";
    }
  }
  // Kills landed both before and after the replacement (the delays span the whole update).
  EXPECT_GT(replaced, 0);
  EXPECT_LT(replaced, kills);

  // Whatever the killed runs left behind, an update still goes through.
  const int before = holding();
  offerTheOther(before);
  auto last = update();
  ASSERT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(holding(), 1 - before);
  std::cout << kills << " kills (update " << took.count() / 1000 << " ms, replaced at " << swapped.count() / 1000
            << " ms), " << replaced << " after the replacement, "
            << leftovers().size() << " temporary files left by killed runs\n";
}

}  // namespace
}  // namespace zentu::testing
