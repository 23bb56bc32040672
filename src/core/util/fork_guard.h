#pragma once
// Keeps fork() safe in a process that has run parallel work. The worker threads of the task scheduler do not
// survive a fork, and a worker that held a task or one of the scheduler's locks at that moment leaves the
// child waiting for it forever (a child that opens a database, or a Python program using multiprocessing
// with the fork start method, would hang). Once installed, every fork first waits for the workers to finish
// and exit; the scheduler starts them again on its next use, in the parent and in the child.

namespace pelmanor {

// Installs the guard once per process; later calls do nothing.
void install_fork_guard();

}  // namespace pelmanor
