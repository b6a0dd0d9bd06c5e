#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "main_loop.h"
#include "platform/gtk/folder_picker.h"
#include "platform/gtk/runtime.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using velaro::platform::gtk::GtkRuntime;
using velaro::platform::gtk::pick_folder_dialog;
using namespace std::chrono_literals;

using velaro::gtk_test::run_until;

namespace {

using Picked = std::optional<fs::path>;

GtkWidget* shown_folder_dialog() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_visible(w)) found = w;
  }
  g_list_free(all);
  return found;
}

// Takes the string a chooser hands out.
fs::path chooser_path(gchar* owned) {
  fs::path p(owned ? owned : "");
  g_free(owned);
  return p;
}

class FolderPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No portal: the plain GTK dialog, which the test can answer.
    ::unsetenv("GTK_USE_PORTAL");
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    dir_ = velaro::testing::make_temp_folder("velaro-pick");
    fs::create_directories(dir_ / "Tải về");
    fs::create_directories(dir_ / "Ảnh");
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Starts a pick on the blocking pool and waits for its dialog.
  std::future<Picked> start(GtkRuntime& rt, GtkWidget*& dialog) {
    auto result = std::make_shared<std::promise<Picked>>();
    auto future = result->get_future();
    rt.spawn_blocking([&rt, result, start = dir_ / "Tải về"] {
      result->set_value(pick_folder_dialog(rt, "Chọn thư mục lưu tệp tải về", start));
    });
    EXPECT_TRUE(run_until([&] { return (dialog = shown_folder_dialog()) != nullptr; }));
    return future;
  }

  fs::path dir_;
};

}  // namespace

TEST_F(FolderPickerTest, AnswersWithTheChosenFolderOrNothing) {
  GtkRuntime rt;
  // On the UI thread it would wait for itself.
  EXPECT_EQ(pick_folder_dialog(rt, "x"), std::nullopt);

  GtkWidget* dialog = nullptr;
  auto chosen = start(rt, dialog);
  ASSERT_NE(dialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Chọn thư mục lưu tệp tải về");
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)),
            GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  // The dialog loads its folder in the background.
  EXPECT_TRUE(run_until([&] {
    return chooser_path(gtk_file_chooser_get_current_folder(chooser)) == dir_ / "Tải về";
  }));
  // Selected again until it holds: a reload of the folder in the background drops it.
  ASSERT_TRUE(run_until([&] {
    gtk_file_chooser_select_filename(chooser, (dir_ / "Ảnh").c_str());
    return chooser_path(gtk_file_chooser_get_filename(chooser)) == dir_ / "Ảnh";
  }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(run_until([&] { return chosen.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(chosen.get(), dir_ / "Ảnh");

  auto cancelled = start(rt, dialog);
  ASSERT_NE(dialog, nullptr);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(run_until([&] { return cancelled.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(cancelled.get(), std::nullopt);
}

TEST_F(FolderPickerTest, ShuttingDownReleasesAWaitingPick) {
  auto rt = std::make_unique<GtkRuntime>();
  GtkWidget* dialog = nullptr;
  auto pending = start(*rt, dialog);
  ASSERT_NE(dialog, nullptr);
  rt.reset();  // joins the blocking pool: must not wait for the user
  ASSERT_EQ(pending.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(pending.get(), std::nullopt);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  run_until([] { return !g_main_context_pending(nullptr); }, 1s);
}
