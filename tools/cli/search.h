// The device search with its port numbers captured: Tavix_FCom writes each
// port it tries to standard output ("%8d", no separator), so the tool points
// descriptor 1 at a pipe for the call and reads the numbers back as they come.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavix::cli {

// Takes the complete 8-character fields from the front of `pending`, appends
// their numbers to `ports` and leaves an incomplete field in `pending`.
// A field that holds no number is skipped.
void TakePortFields(std::string* pending, std::vector<int>* ports);

struct SearchResult {
  int port = -1;           // the port found, or -1
  std::vector<int> tried;  // every port number the search wrote, in order
};

// Runs Tavix_FCom(wantedId, baud) with standard output captured. `onPort`
// runs on a reader thread for each port number as the search writes it
// (live only when stdout is unbuffered; see main()).
SearchResult Search(int wantedId, int baud,
                    const std::function<void(int)>& onPort);

}  // namespace tavix::cli
