#pragma once
// How far long row work has got (a load, a save, a resize), for whoever shows it.
//
// The work reports rows as it goes with reportRows; the report reaches the RowProgress
// installed on the same thread by a RowProgressScope, and costs a test of one pointer when
// none is. Codecs report from their row loops (every band of rows, on the thread that
// called them), so no codec has to carry a callback through its inner functions; rows
// done on helper threads are not reported.
#include <functional>

namespace vornelle {

// Told the rows done so far and the rows in all (both >= 0; done <= total).
using RowProgress = std::function<void(int rowsDone, int rowsTotal)>;

// Installs a RowProgress on this thread until the scope ends (the previous one returns).
class RowProgressScope {
  public:
    explicit RowProgressScope(const RowProgress& progress);
    ~RowProgressScope();
    RowProgressScope(const RowProgressScope&) = delete;
    RowProgressScope& operator=(const RowProgressScope&) = delete;

  private:
    const RowProgress* previous_;
};

// Tells this thread's RowProgress, if any, that `done` of `total` rows are done.
void reportRows(int done, int total);

}  // namespace vornelle
