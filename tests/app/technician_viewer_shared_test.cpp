#include <gtest/gtest.h>

#include "app/technician/viewer_shared.h"

namespace vantoria_app::technician {
namespace {

namespace wire = vantoria_core::wire;

// A transfers handle whose life the test can watch through `owner`.
FileTransfersHandle transfers_of(const std::shared_ptr<int>& owner) { return FileTransfersHandle(owner, nullptr); }

TEST(ViewerShared, RepaintOnlyOnceTheWindowIsThere) {
  auto shared = make_viewer_shared();
  set_control_allowed(*shared, true);  // before the window: stored, nothing to repaint
  int first = 0;
  int second = 0;
  set_viewer_ui_context(*shared, [&] { ++first; });
  set_viewer_ui_context(*shared, [&] { ++second; });  // only the first one counts

  set_viewer_status(*shared, "tela remota 640x400", false);
  viewer_frame_ready(*shared);
  push_dir_listing(*shared, 1, std::nullopt, "negado");
  push_file_op_result(*shared, 2, std::nullopt);
  set_input_blocked(*shared);
  set_viewer_transfers(*shared, nullptr);
  set_viewer_rtt(*shared, 12);  // stored without a repaint

  EXPECT_EQ(first, 6);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(shared->remote_screen.control_allowed, true);
  EXPECT_EQ(shared->remote_screen.frame_seq, 1u);
  EXPECT_EQ(shared->remote_screen.rtt_ms, 12u);
}

TEST(ViewerShared, EndedStaysUntilReset) {
  auto shared = make_viewer_shared();
  EXPECT_EQ(shared->status_text, "conectando...");
  set_viewer_status(*shared, "sessão encerrada", true);
  set_viewer_status(*shared, "autenticando...", false);
  EXPECT_EQ(shared->status_text, "autenticando...");
  EXPECT_TRUE(shared->ended);
  reset_viewer_shared(*shared);
  EXPECT_FALSE(shared->ended);
  EXPECT_EQ(shared->status_text, "conectando...");
}

TEST(ViewerShared, QueuesKeepOrderAndResetDropsEverything) {
  auto shared = make_viewer_shared();
  auto first_rows = std::make_shared<int>(1);
  auto second_rows = std::make_shared<int>(2);
  set_viewer_transfers(*shared, transfers_of(first_rows));
  set_viewer_transfers(*shared, transfers_of(second_rows));
  EXPECT_EQ(first_rows.use_count(), 1) << "the replaced handle is released";
  EXPECT_EQ(second_rows.use_count(), 2);

  push_dir_listing(*shared, 1, wire::DirListing{"/a", std::nullopt, {}}, std::nullopt);
  push_dir_listing(*shared, 2, std::nullopt, "negado");
  ASSERT_EQ(shared->listings.size(), 2u);
  EXPECT_EQ(shared->listings[0].req, 1u);
  EXPECT_EQ(shared->listings[1].error, "negado");
  push_file_op_result(*shared, 3, "já existe");
  set_input_blocked(*shared);
  viewer_authenticating(*shared, false);
  viewer_screen_info(*shared, wire::ScreenInfo{640, 400, 64});
  EXPECT_EQ(shared->status_text, "tela remota 640x400");
  EXPECT_EQ(shared->remote_screen.direct_link, false);
  ASSERT_TRUE(shared->remote_screen.canvas.frame);

  reset_viewer_shared(*shared);
  EXPECT_EQ(second_rows.use_count(), 1);
  EXPECT_TRUE(shared->listings.empty());
  EXPECT_TRUE(shared->file_op_results.empty());
  EXPECT_FALSE(shared->input_blocked);
  EXPECT_FALSE(shared->remote_screen.canvas.frame);
  EXPECT_FALSE(shared->remote_screen.direct_link.has_value());
  EXPECT_FALSE(shared->remote_screen.control_allowed.has_value());
  EXPECT_EQ(shared->remote_screen.frame_seq, 0u);
}

}  // namespace
}  // namespace vantoria_app::technician
