#include "lib/entry.hpp"

int main() { sayo::run(); }
