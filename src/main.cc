// quavengen: reads a quaven.index and writes the JavaScript client tree, or
// lists the index's input files.
#include <cstdio>

int main(int, char**) { return 2; }
