// curvecat's trade between two lines, for the restricted step (restriction.cpp),
// which trades the free positions of each stratum as two whole lines would be
// traded. Its storage is kept from trade to trade.
#ifndef MORVANE_CURVECAT_H
#define MORVANE_CURVECAT_H

#include <memory>

#include "draws.h"

namespace morvane {

struct GroupMap;

class LineTrade {
 public:
  LineTrade();
  ~LineTrade();
  LineTrade(const LineTrade&) = delete;
  LineTrade& operator=(const LineTrade&) = delete;

  // Sets the trade up for codes 0 ... n_levels - 1 and lines of up to max_length
  // positions, once before the first trade.
  void prepare(int n_levels, int max_length);
  // Trades lines cx and cy of `length` positions, and their index entries ix and
  // iy unless these are nullptr; with `track`, says whether any position changed.
  bool operator()(int* cx, int* cy, int length, int* ix, int* iy, InterruptPoll& poll,
                  bool track, AnyUniform& gen);

 private:
  std::unique_ptr<GroupMap> groups_;
};

}  // namespace morvane

#endif  // MORVANE_CURVECAT_H
