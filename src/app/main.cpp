#include "app/lib.hpp"

int main() { varn::run(); }
