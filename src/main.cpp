#include "architecture/Bus.h"

int main() {
    return 0;
}
