// The soil list run with its progress window: the batch runs on a worker thread while a modal
// window shows how many soils are done of the list's total and offers Cancel. The event loop
// keeps running, and the modal window keeps the other windows from starting anything that would
// touch the query state until the run has ended.
#pragma once

#include <QDialog>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>

#include "engine/query_state.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvel {

class TForm5 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm5(QWidget* parent = nullptr);

  QLabel* Label1;  // soils done of the total
  QProgressBar* ProgressBar1;
  QPushButton* BitBtn1;  // Cancel

  void BitBtn1Click();  // Cancel: the run stops after the soils in progress

  bool cancel_requested() const { return cancel_requested_; }
  bool run_has_ended() const { return run_ended_; }
  void show_progress(std::size_t soils_done, std::optional<std::size_t> soils_in_list);
  // Closes the window; the run has ended.
  void run_ended();

 protected:
  // Escape and the close box cancel too; the window stays until the run has stopped.
  void reject() override;

 private:
  std::atomic<bool> cancel_requested_ = false;
  bool run_ended_ = false;
};

struct soil_list_run {
  std::size_t rows_written = 0;
  std::optional<std::size_t> soils_in_list;
  bool cancelled = false;
};

// Runs process_soil_list on `state` from a worker thread, with `jobs` threads for the soils (0:
// one per core), while TForm5 is shown modally over `parent`. Returns once the run has ended;
// an error of the run is thrown again here, on the user-interface thread.
soil_list_run run_soil_list_with_progress(QWidget* parent, query_state& state,
                                          const std::filesystem::path& input_path,
                                          const std::filesystem::path& output_path,
                                          unsigned jobs = 0);

}  // namespace orvel
