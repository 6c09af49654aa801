/*
 * Takes mount jobs through the Mounter without a network: the fake backend stores the callbacks it
 * is handed, and a test calls them later, in the order it wants to try. A valid address that names
 * a share goes straight to start; one that names only a server goes to list_shares, then perhaps
 * ask_share, then start. The outcome is read from the MountBoard, while the mounter's pending
 * entry is checked apart from it, because each has its own cancel call. The last test uses real
 * paths instead.
 */
#include "platform_linux/netfs.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform_linux/fixture.hpp"

using namespace ks_platform_linux::netfs;
using ks_core::network::MountBoard;

namespace {

// Records starts and unmounts; the test decides when and how a mount completes.
class FakeBackend final : public MountBackend {
 public:
  // One mount under way. Calling done completes it, and asking(true) or asking(false) plays its
  // password dialog opening or closing.
  struct Started {
    std::string address;
    GCancellable* cancel;
    Asking asking;
    Done done;
  };
  ks_core::model::Expected<void> start(const std::string& address, GCancellable* cancel,
                                       Asking asking, Done done) override {
    // A refusal comes back as the return value alone: neither callback is stored or called.
    if (refuse) return std::unexpected(*refuse);
    // Here done runs before start has returned, so the mounter is called back while still inside
    // its own call.
    if (complete_inside_start) {
      done(*complete_inside_start);
      return {};
    }
    started.push_back({address, cancel, std::move(asking), std::move(done)});
    return {};
  }
  ks_core::model::Expected<void> unmount(const std::string& path) override {
    unmounted.push_back(path);
    return {};
  }
  struct Listing {
    std::string address;
    Asking asking;
    Listed done;
  };
  // The cancellable is not recorded, so a test that cancels during a listing can judge only by
  // what follows from it.
  void list_shares(const std::string& address, GCancellable*, Asking asking, Listed done) override {
    listings.push_back({address, std::move(asking), std::move(done)});
  }
  struct Question {
    std::string server;
    std::vector<std::string> names;
    GCancellable* cancel;
    Chosen done;
  };
  // False means that no question was put, and then done is dropped without being called.
  bool ask_share(const std::string& server, const std::vector<std::string>& names,
                 GCancellable* cancel, Chosen done) override {
    if (!can_ask) return false;
    questions.push_back({server, names, cancel, std::move(done)});
    return true;
  }

  // Off unless a test turns it on, as on a system without a display.
  bool can_ask = false;
  std::vector<Listing> listings;
  std::vector<Question> questions;
  std::optional<std::string> refuse;
  std::optional<MountOutcome> complete_inside_start;
  std::vector<Started> started;
  std::vector<std::string> unmounted;
};

// With fresh false the share was already mounted before the job asked for it.
MountOutcome mounted(std::string path, bool fresh = true) {
  return {MountOutcome::Status::Mounted, std::move(path), fresh, {}};
}

// Members are initialised in the order they stand: mounter is built from backend and board, and
// job comes from board, so both must stay above them. The question callback holds the address of
// this rig, which therefore must not be copied or moved.
struct Rig {
  FakeBackend backend;
  MountBoard board;
  Mounter mounter{backend, board};
  std::uint64_t job = board.begin();
  std::vector<std::pair<std::uint64_t, bool>> told;
  Rig() {
    mounter.on_question([this](std::uint64_t id, bool open) { told.emplace_back(id, open); });
  }
};

}  // namespace

TEST(Mounting, SuccessRecordsThePathAndClearsThePendingEntry) {
  Rig r;
  ASSERT_TRUE(r.mounter.start_netfs_mount(r.job, "smb://server/share"));
  ASSERT_EQ(r.backend.started.size(), 1u);
  EXPECT_EQ(r.backend.started[0].address, "smb://server/share");
  EXPECT_TRUE(r.backend.listings.empty());  // the address names its share
  EXPECT_TRUE(r.mounter.pending(r.job));
  EXPECT_EQ(r.board.poll(r.job).phase, "pending");
  // Completions may come from another thread.
  std::thread([&] {
    // Joined before anything is checked, so the checks see the finished completion and do not race
    // with it.
    r.backend.started[0].done(mounted("/run/user/0/gvfs/smb-share:server=server,share=share"));
  }).join();
  EXPECT_FALSE(r.mounter.pending(r.job));
  EXPECT_EQ(r.board.poll(r.job).phase, "done");
  EXPECT_EQ(r.board.poll(r.job).path, "/run/user/0/gvfs/smb-share:server=server,share=share");
  EXPECT_TRUE(r.backend.unmounted.empty());
}

// The status alone does not make a success: an outcome that says Mounted but brings no path ends
// as failed, with a message of its own.
TEST(Mounting, FailuresAndCancelsEndTheJob) {
  struct Case {
    MountOutcome outcome;
    const char* phase;
    const char* error;
  };
  const Case cases[] = {
      {{MountOutcome::Status::Failed, std::nullopt, true, "Could not connect (Host not found)"},
       "failed",
       "Could not connect (Host not found)"},
      {{MountOutcome::Status::Cancelled, std::nullopt, true, {}}, "cancelled", ""},
      {{MountOutcome::Status::Mounted, std::nullopt, true, {}},
       "failed",
       "The share mounted without a path"},
  };
  for (const Case& c : cases) {
    Rig r;
    ASSERT_TRUE(r.mounter.start_netfs_mount(r.job, "afp://host/vol"));
    r.backend.started[0].done(c.outcome);
    EXPECT_EQ(r.board.poll(r.job).phase, c.phase) << c.error;
    EXPECT_EQ(r.board.poll(r.job).error, c.error);
    EXPECT_FALSE(r.mounter.pending(r.job));
  }
}

TEST(Mounting, BadAddressOrRefusedStartLeavesNothingPending) {
  // Empty, without a scheme, with a space in the host, and no URL at all: each is turned down
  // before the backend is reached.
  for (const char* bad : {"", "server/share", "smb://bad host/", "not a url"}) {
    Rig r;
    EXPECT_EQ(r.mounter.start_netfs_mount(r.job, bad), std::unexpected("Enter a server address"))
        << bad;
    EXPECT_TRUE(r.backend.started.empty());
    EXPECT_FALSE(r.mounter.pending(r.job));
  }
  Rig r;
  // The backend's own words are handed to the caller unchanged.
  r.backend.refuse = "Could not connect";
  EXPECT_EQ(r.mounter.start_netfs_mount(r.job, "smb://server/share"),
            std::unexpected("Could not connect"));
  EXPECT_FALSE(r.mounter.pending(r.job));
}

// An entry added only after start returned would stay for good here, since the completion that
// removes it has already run.
TEST(Mounting, CompletionInsideTheStartLeavesNoEntry) {
  Rig r;
  r.backend.complete_inside_start = mounted("/mnt/fast");
  EXPECT_TRUE(r.mounter.start_netfs_mount(r.job, "smb://server/share"));
  EXPECT_FALSE(r.mounter.pending(r.job));
  EXPECT_EQ(r.board.poll(r.job).path, "/mnt/fast");
}

// Cancelling takes two calls: the mounter's triggers the cancellable, the board's ends the job.
// Neither can stop a mount that is already finishing, so a fresh mount that arrives afterwards has
// to be unmounted.
TEST(Mounting, CancelBeforeCompletionStopsTheMountAndUndoesALateSuccess) {
  Rig r;
  ASSERT_TRUE(r.mounter.start_netfs_mount(r.job, "smb://server/share"));
  GCancellable* cancel = r.backend.started[0].cancel;
  r.mounter.cancel_netfs_mount(r.job);
  r.board.cancel(r.job);
  EXPECT_TRUE(g_cancellable_is_cancelled(cancel));
  EXPECT_TRUE(r.mounter.pending(r.job));            // until the completion arrives
  r.backend.started[0].done(mounted("/mnt/late"));  // the mount finished anyway
  EXPECT_EQ(r.backend.unmounted, std::vector<std::string>{"/mnt/late"});
  EXPECT_EQ(r.board.poll(r.job).phase, "cancelled");
  EXPECT_FALSE(r.mounter.pending(r.job));
}

// Differs from the late success above only in fresh being false: the share was in use before this
// job, and undoing it would take it from whoever mounted it.
TEST(Mounting, CancelledJobNeverUnmountsAShareThatWasAlreadyThere) {
  Rig r;
  ASSERT_TRUE(r.mounter.start_netfs_mount(r.job, "smb://server/share"));
  r.board.cancel(r.job);
  r.backend.started[0].done(mounted("/mnt/theirs", /*fresh=*/false));
  EXPECT_TRUE(r.backend.unmounted.empty());
  EXPECT_EQ(r.board.poll(r.job).phase, "cancelled");
}

TEST(Mounting, CancelAfterCompletionChangesNothing) {
  Rig r;
  ASSERT_TRUE(r.mounter.start_netfs_mount(r.job, "smb://server/share"));
  r.backend.started[0].done(mounted("/mnt/share"));
  r.mounter.cancel_netfs_mount(r.job);  // no entry any more: ignored
  r.board.cancel(r.job);
  EXPECT_EQ(r.board.poll(r.job).phase, "done");
  EXPECT_TRUE(r.backend.unmounted.empty());
  r.mounter.cancel_netfs_mount(9999);  // an unknown job is ignored too
}

// No cancel is involved here: the board no longer accepts the success, and that alone must lead to
// the unmount, or the share would stay mounted with no job to show for it.
TEST(Mounting, SuccessTheBoardRefusesIsUnmountedAgain) {
  Rig r;
  ASSERT_TRUE(r.mounter.start_netfs_mount(r.job, "smb://server/share"));
  r.board.fail(r.job, "given up");  // the job is no longer waiting
  r.backend.started[0].done(mounted("/mnt/share"));
  EXPECT_EQ(r.backend.unmounted, std::vector<std::string>{"/mnt/share"});
  EXPECT_EQ(r.board.poll(r.job).phase, "failed");
}

// ---- an address naming only the server ----

using Listed = ks_core::model::Expected<std::vector<Share>, MountOutcome>;

TEST(ChoosingAShare, TheOnlyShareIsMountedWithoutAQuestion) {
  Rig r;
  // Asking is possible, so the missing question is due to there being one share and not to the
  // lack of a display.
  r.backend.can_ask = true;
  ASSERT_TRUE(r.mounter.start_netfs_mount(r.job, "smb://srv:4445"));
  ASSERT_EQ(r.backend.listings.size(), 1u);
  EXPECT_EQ(r.backend.listings[0].address, "smb://srv:4445");
  EXPECT_TRUE(r.backend.started.empty());
  EXPECT_EQ(r.board.poll(r.job).phase, "pending");
  // The mount uses the address that the listing gives for the share, port included.
  r.backend.listings[0].done(Listed{std::vector<Share>{{"docs", "smb://srv:4445/docs"}}});
  EXPECT_TRUE(r.backend.questions.empty());
  ASSERT_EQ(r.backend.started.size(), 1u);
  EXPECT_EQ(r.backend.started[0].address, "smb://srv:4445/docs");
  EXPECT_TRUE(r.mounter.pending(r.job));
  r.backend.started[0].done(mounted("/gvfs/docs"));
  EXPECT_EQ(r.board.poll(r.job).path, "/gvfs/docs");
  EXPECT_FALSE(r.mounter.pending(r.job));
}

// The address ends in a slash and still counts as naming only the server. A listing's own failure
// or cancellation becomes the job's outcome, while an empty list and an unanswerable choice have
// fixed messages.
TEST(ChoosingAShare, ListingsThatLeaveNothingToMountEndTheJob) {
  const std::vector<Share> two{{"a", "smb://srv/a"}, {"b", "smb://srv/b"}};
  struct Case {
    Listed listed;
    const char* phase;
    std::string error;
  };
  const Case cases[] = {
      {std::unexpected(MountOutcome{MountOutcome::Status::Failed, std::nullopt, true,
                                    "Could not connect (Host not found)"}),
       "failed", "Could not connect (Host not found)"},
      {std::unexpected(MountOutcome{MountOutcome::Status::Cancelled, std::nullopt, true, {}}),
       "cancelled", ""},
      {Listed{std::vector<Share>{}}, "failed", kNoShares},
      // Without a display nobody can pick one.
      {Listed{two}, "failed", kSeveralShares},
  };
  for (const Case& c : cases) {
    Rig r;
    ASSERT_TRUE(r.mounter.start_netfs_mount(r.job, "smb://srv/"));
    ASSERT_EQ(r.backend.listings.size(), 1u);
    r.backend.listings[0].done(c.listed);
    EXPECT_EQ(r.board.poll(r.job).phase, c.phase) << c.error;
    EXPECT_EQ(r.board.poll(r.job).error, c.error);
    EXPECT_TRUE(r.backend.started.empty()) << c.error;
    EXPECT_FALSE(r.mounter.pending(r.job));
  }
}

// Names are sorted without regard to case and with numbers by value, so "archive 9" precedes
// "archive 10" and "docs" precedes "Public". The server is shown without its user and port.
TEST(ChoosingAShare, TheUserPicksOneOfSeveralInNameOrder) {
  Rig r;
  r.backend.can_ask = true;
  ASSERT_TRUE(r.mounter.start_netfs_mount(r.job, "smb://bob@srv:4445"));
  r.backend.listings[0].done(
      Listed{std::vector<Share>{{"Public", "smb://bob@srv:4445/Public"},
                                {"docs", "smb://bob@srv:4445/docs"},
                                {"archive 10", "smb://bob@srv:4445/archive%2010"},
                                {"archive 9", "smb://bob@srv:4445/archive%209"}}});
  ASSERT_EQ(r.backend.questions.size(), 1u);
  const auto& question = r.backend.questions[0];
  EXPECT_EQ(question.server, "srv");
  EXPECT_EQ(question.names,
            (std::vector<std::string>{"archive 9", "archive 10", "docs", "Public"}));
  EXPECT_TRUE(r.backend.started.empty());
  EXPECT_EQ(r.board.poll(r.job).phase, "pending");
  // The answer counts in the sorted names, where 2 is "docs"; in the order of the listing it would
  // be "archive 10".
  question.done(2);
  ASSERT_EQ(r.backend.started.size(), 1u);
  EXPECT_EQ(r.backend.started[0].address, "smb://bob@srv:4445/docs");
  r.backend.started[0].done(mounted("/gvfs/docs"));
  EXPECT_EQ(r.board.poll(r.job).phase, "done");
}

// Declining the question ends the job as cancelled, not failed, just as the two explicit cancels
// do.
TEST(ChoosingAShare, DecliningOrCancellingMountsNothing) {
  const Listed two{std::vector<Share>{{"a", "smb://srv/a"}, {"b", "smb://srv/b"}}};
  enum class Stop { Declined, CancelledWhileAsked, CancelledWhileListing };
  for (Stop stop : {Stop::Declined, Stop::CancelledWhileAsked, Stop::CancelledWhileListing}) {
    Rig r;
    r.backend.can_ask = true;
    ASSERT_TRUE(r.mounter.start_netfs_mount(r.job, "smb://srv"));
    auto cancel = [&] {
      r.mounter.cancel_netfs_mount(r.job);
      r.board.cancel(r.job);
    };
    // The listing still completes with two shares afterwards, which must no longer raise a
    // question.
    if (stop == Stop::CancelledWhileListing) cancel();
    r.backend.listings[0].done(two);
    if (stop == Stop::CancelledWhileListing) {
      EXPECT_TRUE(r.backend.questions.empty());
    } else {
      ASSERT_EQ(r.backend.questions.size(), 1u);
      if (stop == Stop::CancelledWhileAsked) {
        cancel();
        EXPECT_TRUE(g_cancellable_is_cancelled(r.backend.questions[0].cancel));
        r.backend.questions[0].done(0);  // a pick that came too late
      } else {
        // No index means that the user closed the chooser without picking.
        r.backend.questions[0].done(std::nullopt);
      }
    }
    EXPECT_TRUE(r.backend.started.empty()) << static_cast<int>(stop);
    EXPECT_TRUE(r.backend.unmounted.empty());
    EXPECT_EQ(r.board.poll(r.job).phase, "cancelled") << static_cast<int>(stop);
    EXPECT_FALSE(r.mounter.pending(r.job));
  }
}

TEST(ChoosingAShare, APickedShareThatCannotStartFailsTheJob) {
  Rig r;
  ASSERT_TRUE(r.mounter.start_netfs_mount(r.job, "smb://srv"));
  // Set after the job has begun: a server-only address has reached only list_shares so far. The
  // refusal comes when the listing completes, long after start_netfs_mount returned, so the board
  // is the only place left to report it.
  r.backend.refuse = "Could not connect (no such share)";
  r.backend.listings[0].done(Listed{std::vector<Share>{{"a", "smb://srv/a"}}});
  EXPECT_EQ(r.board.poll(r.job).phase, "failed");
  EXPECT_EQ(r.board.poll(r.job).error, "Could not connect (no such share)");
  EXPECT_FALSE(r.mounter.pending(r.job));
}

// ---- questions the user answers while the job waits ----

TEST(Questions, TheShareChooserAndPasswordDialogsAreToldOpenAndClosedForTheirJob) {
  using Told = std::vector<std::pair<std::uint64_t, bool>>;
  const Listed two{std::vector<Share>{{"a", "smb://srv/a"}, {"b", "smb://srv/b"}}};
  for (bool declined : {false, true}) {
    Rig r;
    r.backend.can_ask = true;
    // A second job runs beside the first to show that each notice carries the right id. Its
    // address names a share, so it takes started[0], and the share picked later becomes
    // started[1].
    const std::uint64_t other = r.board.begin();
    ASSERT_TRUE(r.mounter.start_netfs_mount(other, "smb://elsewhere/x"));
    ASSERT_TRUE(r.mounter.start_netfs_mount(r.job, "smb://srv"));
    // The browse mount's password dialog, then the chooser.
    r.backend.listings[0].asking(true);
    r.backend.listings[0].asking(false);
    EXPECT_EQ(r.told, (Told{{r.job, true}, {r.job, false}}));
    r.backend.listings[0].done(two);
    ASSERT_EQ(r.backend.questions.size(), 1u);
    EXPECT_EQ(r.told.back(), std::make_pair(r.job, true));
    r.backend.questions[0].done(declined ? std::nullopt : std::optional<std::size_t>(1));
    EXPECT_EQ(r.told.back(), std::make_pair(r.job, false)) << declined;
    // Two notices from the password dialog and two from the chooser; a declined chooser is
    // reported closed as well.
    EXPECT_EQ(r.told.size(), 4u);
    if (declined) continue;
    // The picked share's own password dialog speaks for the same job.
    ASSERT_EQ(r.backend.started.size(), 2u);
    r.backend.started[1].asking(true);
    EXPECT_EQ(r.told.back(), std::make_pair(r.job, true));
    // The older job's dialog still reports under its own id, although the other job spoke last.
    r.backend.started[0].asking(true);
    EXPECT_EQ(r.told.back(), std::make_pair(other, true));
  }
}

// A notice of an opened question with no chooser behind it would never be followed by a closing
// one.
TEST(Questions, NoChooserShownTellsNothing) {
  Rig r;  // no display: nobody can be asked
  ASSERT_TRUE(r.mounter.start_netfs_mount(r.job, "smb://srv"));
  r.backend.listings[0].done(
      Listed{std::vector<Share>{{"a", "smb://srv/a"}, {"b", "smb://srv/b"}}});
  EXPECT_EQ(r.board.poll(r.job).phase, "failed");
  EXPECT_TRUE(r.told.empty());
}

TEST(Volumes, LocalFoldersAreLocalAndBadPathsUnknown) {
  ks_test::TempDir dir;
  EXPECT_EQ(volume_is_local(dir.path()), true);
  // The explicit length keeps the null byte inside the string. Read as a C string it would end at
  // "/tmp", a real folder, and the answer would be about the wrong path.
  EXPECT_EQ(volume_is_local(std::string("/tmp\0x", 6)), std::nullopt);
  EXPECT_EQ(unmount_path(std::string("/tmp\0x", 6)), std::unexpected("bad path"));
  EXPECT_FALSE(unmount_path(dir.path()));  // a plain folder is no share to unmount
}
