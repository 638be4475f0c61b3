// Sizes and positions in logical pixels (what CSS and the window settings use) and physical
// pixels (what the screen has); the scale factor of a monitor turns one into the other.
// The shell answers in physical pixels and takes either kind.

export class LogicalSize {
  constructor(width, height) {
    this.type = 'Logical';
    this.width = width;
    this.height = height;
  }

  toPhysical(scaleFactor) {
    return new PhysicalSize(Math.round(this.width * scaleFactor), Math.round(this.height * scaleFactor));
  }

  toLogical() {
    return this;
  }
}

export class PhysicalSize {
  constructor(width, height) {
    this.type = 'Physical';
    this.width = width;
    this.height = height;
  }

  toLogical(scaleFactor) {
    return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
  }

  toPhysical() {
    return this;
  }
}

export class LogicalPosition {
  constructor(x, y) {
    this.type = 'Logical';
    this.x = x;
    this.y = y;
  }

  toPhysical(scaleFactor) {
    return new PhysicalPosition(Math.round(this.x * scaleFactor), Math.round(this.y * scaleFactor));
  }

  toLogical() {
    return this;
  }
}

export class PhysicalPosition {
  constructor(x, y) {
    this.type = 'Physical';
    this.x = x;
    this.y = y;
  }

  toLogical(scaleFactor) {
    return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
  }

  toPhysical() {
    return this;
  }
}

// The form the shell's commands take: {type, width, height} or {type, x, y}.
export function sizeValue(size) {
  if (!(size instanceof LogicalSize || size instanceof PhysicalSize)) {
    throw new TypeError('expected a LogicalSize or a PhysicalSize');
  }
  return { type: size.type, width: size.width, height: size.height };
}

export function positionValue(position) {
  if (!(position instanceof LogicalPosition || position instanceof PhysicalPosition)) {
    throw new TypeError('expected a LogicalPosition or a PhysicalPosition');
  }
  return { type: position.type, x: position.x, y: position.y };
}
