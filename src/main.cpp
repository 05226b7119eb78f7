// tavrinholm: the Brisvane window.
#include "lib/ui/run.hpp"

int main(int argc, char** argv) {
    brisvane::lib::ui::run(argc, argv);
}
