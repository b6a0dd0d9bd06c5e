/*
 * Drives a folder picker through the plain GTK file chooser. Each test starts a pick, finds the
 * visible dialog among the toplevel windows, and answers it with selections and responses. It then
 * checks which folder each Done callback received and how many times it was called. run_until
 * turns the main context between steps, since the dialog loads folders and delivers responses
 * through it. A fresh temporary folder with two subfolders is made for each test and removed after
 * it.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "main_loop.h"
#include "platform/gtk/folder_picker.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using velaro::platform::gtk::FolderPicker;
using namespace std::chrono_literals;

using velaro::gtk_test::run_until;

namespace {

using Picked = std::optional<fs::path>;

std::vector<GtkWidget*> shown_folder_dialogs() {
  std::vector<GtkWidget*> found;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    // Only visible file chooser dialogs count, so a dialog hidden or destroyed by close no longer
    // shows up.
    if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_visible(w)) found.push_back(w);
  }
  g_list_free(all);
  return found;
}

GtkWidget* shown_folder_dialog() {
  auto all = shown_folder_dialogs();
  // The most recent dialog, or nullptr when none is shown.
  return all.empty() ? nullptr : all.back();
}

// Takes the string a chooser hands out.
fs::path chooser_path(gchar* owned) {
  // Takes ownership of a g_free-able string; a null one, meaning no folder or file, becomes an
  // empty path.
  fs::path p(owned ? owned : "");
  g_free(owned);
  return p;
}

// What one call was answered, and how often.
struct Answer {
  int count = 0;
  Picked folder;
  FolderPicker::Done sink() {
    // The sink captures `this`, so the Answer must outlive the pick it is given to.
    return [this](Picked p) {
      ++count;
      folder = std::move(p);
    };
  }
};

class FolderPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No portal: the plain GTK dialog, which the test can answer.
    ::unsetenv("GTK_USE_PORTAL");
    // Without a display, gtk_init_check fails and the test is skipped rather than failed.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    dir_ = velaro::testing::make_temp_folder("velaro-pick");
    fs::create_directories(dir_ / "Tải về");
    fs::create_directories(dir_ / "Ảnh");
  }
  void TearDown() override {
    // Runs pending events first, so callbacks still queued fire before the folder is removed.
    run_until([] { return !g_main_context_pending(nullptr); }, 1s);
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Starts a pick and waits for its dialog.
  GtkWidget* start(FolderPicker& picker, Answer& answer) {
    picker.pick("Chọn thư mục lưu tệp tải về", dir_ / "Tải về", nullptr, answer.sink());
    GtkWidget* dialog = nullptr;
    EXPECT_TRUE(run_until([&] { return (dialog = shown_folder_dialog()) != nullptr; }));
    return dialog;
  }

  fs::path dir_;
};

}  // namespace

TEST_F(FolderPickerTest, AnswersWithTheChosenFolderOrNothing) {
  FolderPicker picker;
  Answer chosen;
  GtkWidget* dialog = start(picker, chosen);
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
  ASSERT_TRUE(run_until([&] { return chosen.count == 1; }));
  EXPECT_EQ(chosen.folder, dir_ / "Ảnh");
  EXPECT_FALSE(picker.is_open());

  Answer cancelled;
  // The sentinel "unset" tells a cancel, which must set nullopt, apart from no answer at all.
  cancelled.folder = fs::path("unset");
  dialog = start(picker, cancelled);
  ASSERT_NE(dialog, nullptr);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(run_until([&] { return cancelled.count == 1; }));
  EXPECT_EQ(cancelled.folder, std::nullopt);
  // The first pick's callback is not called again by the second dialog.
  EXPECT_EQ(chosen.count, 1);
}

TEST_F(FolderPickerTest, CallsWhileOpenShareTheOneDialogAndItsAnswer) {
  FolderPicker picker;
  // Sized once and never grown, so the `this` pointers captured by each sink stay valid.
  std::vector<Answer> answers(100);
  GtkWidget* dialog = start(picker, answers[0]);
  ASSERT_NE(dialog, nullptr);
  // Another start folder and parent do not make a second dialog.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  for (std::size_t i = 1; i < answers.size(); ++i) {
    // Different titles, start folders and parents join the open dialog; the title check below
    // shows the first call's settings stay.
    picker.pick("x", dir_, GTK_WINDOW(other), answers[i].sink());
  }
  run_until([] { return !g_main_context_pending(nullptr); }, 2s);
  EXPECT_EQ(shown_folder_dialogs().size(), 1u);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Chọn thư mục lưu tệp tải về");

  // A second response of the same dialog (a quit's cancel after the user's) answers nothing.
  gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), (dir_ / "Ảnh").c_str());
  ASSERT_TRUE(run_until([&] {
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), (dir_ / "Ảnh").c_str());
    return chooser_path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) == dir_ / "Ảnh";
  }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // The cancel after accept must not override the accepted folder or call anyone twice.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(run_until([&] { return answers.back().count == 1; }));
  // All 100 callbacks get the accepted folder, each exactly once.
  for (const auto& a : answers) {
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.folder, dir_ / "Ảnh");
  }
  gtk_widget_destroy(other);
}

TEST_F(FolderPickerTest, ClosingAnswersEveryWaitingCallWithNothing) {
  std::optional<FolderPicker> picker(std::in_place);
  Answer first, second;
  ASSERT_NE(start(*picker, first), nullptr);
  // A pick with no start folder, made while a dialog is open, joins it.
  picker->pick("x", std::nullopt, nullptr, second.sink());
  picker->close();
  // close answers synchronously: the counts hold without turning the loop.
  EXPECT_EQ(first.count, 1);
  EXPECT_EQ(second.count, 1);
  EXPECT_EQ(first.folder, std::nullopt);
  EXPECT_TRUE(shown_folder_dialogs().empty());

  // The next call shows a dialog of its own; the picker's end answers it.
  Answer third;
  third.folder = fs::path("unset");
  ASSERT_NE(start(*picker, third), nullptr);
  // Destroying the picker answers a pending call with nothing, as close does.
  picker.reset();
  EXPECT_EQ(third.count, 1);
  EXPECT_EQ(third.folder, std::nullopt);
  EXPECT_TRUE(shown_folder_dialogs().empty());
  EXPECT_EQ(first.count, 1);
}
