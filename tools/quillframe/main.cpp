#include <cstdio>

int main(int argc, char** argv) {
    std::fprintf(stderr, "usage: quillframe info FILE [--json]\n");
    return 2;
}
