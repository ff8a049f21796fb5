// A program that only carries a version block (or, built without one, none): the version
// reader's tests read these files.
int main() {
    return 0;
}
