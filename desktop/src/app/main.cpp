/*
 * Hands the whole process to run, which never returns.
 */
#include "app/run.hpp"

int main() {
  pexil::app::run();
}
