#include "view_window.h"

void ViewWindow::toggle(sf::Vector2u size) {
    if (window) {
        close();
        return;
    }
    // Not resizable: the image is shown one pixel for one. No frame-rate limit of its own either: the
    // main window's paces every pass, and a second limit would make each pass wait twice.
    window = std::make_unique<sf::RenderWindow>(sf::VideoMode(size.x, size.y, 32), title,
                                                sf::Style::Titlebar | sf::Style::Close);
    if (texture.getSize() != size) {
        texture.create(size.x, size.y);
        sprite.setTexture(texture, true);
    }
}

void ViewWindow::show(const sf::Image& image) {
    if (!window)
        return;
    texture.update(image);
    window->clear(sf::Color::Black);
    window->draw(sprite);
    window->display();
}

void ViewWindow::close() {
    if (window->hasFocus())
        main.requestFocus();
    window.reset();
}
