// The UI kit: classes, ARIA and behaviour that every page relies on.
import { fireEvent, render, screen } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import {
  Badge,
  Button,
  ErrorText,
  Field,
  InfoTip,
  joinClasses,
  Label,
  Progress,
  Section,
  Stat,
  TextInput,
} from "./brand";
import SayoMark from "./SayoMark";

describe("joinClasses", () => {
  it.each([
    [["a", "b"], "a b"],
    [["a", false, null, undefined, 0, "", "b"], "a b"],
    [[], ""],
  ] as const)("%j -> %s", (args, joined) => {
    expect(joinClasses(...args)).toBe(joined);
  });
});

describe("Progress", () => {
  it.each([
    [79, "v-progress-fill", "79%", "79"],
    [80, "v-progress-fill v-progress-fill--warn", "80%", "80"],
    [99.9, "v-progress-fill v-progress-fill--warn", "99.9%", "100"],
    [100, "v-progress-fill v-progress-fill--full", "100%", "100"],
    [150, "v-progress-fill v-progress-fill--full", "100%", "100"],
    [-5, "v-progress-fill", "0%", "0"],
    [33.4, "v-progress-fill", "33.4%", "33"],
    [Number.NaN, "v-progress-fill", "0%", "0"],
  ])("pct %s: fill %s, width %s, aria-valuenow %s", (pct, fillClass, width, now) => {
    render(<Progress pct={pct} ariaLabel="Free minutes used" />);
    const bar = screen.getByRole("progressbar", { name: "Free minutes used" });
    expect(bar).toHaveAttribute("aria-valuenow", now);
    expect(bar).toHaveAttribute("aria-valuemin", "0");
    expect(bar).toHaveAttribute("aria-valuemax", "100");
    const fill = bar.firstElementChild as HTMLElement;
    expect(fill.className).toBe(fillClass);
    expect(fill.style.width).toBe(width);
  });

  it("adds the caption only when a label is given", () => {
    const { container, rerender } = render(<Progress pct={10} />);
    expect(container.querySelector(".v-label")).toBeNull();
    rerender(<Progress pct={10} label="6 of 60 min" />);
    expect(container.querySelector(".v-label.v-num")).toHaveTextContent("6 of 60 min");
  });
});

describe("Badge", () => {
  it.each([
    [undefined, "v-badge"],
    ["neutral", "v-badge"],
    ["caution", "v-badge v-badge--caution"],
    ["ok", "v-badge v-badge--ok"],
  ] as const)("tone %s has class %s", (tone, className) => {
    render(<Badge tone={tone}>Owner</Badge>);
    expect(screen.getByText("Owner").className).toBe(className);
  });

  it("joins the caller's classes after its own and passes attributes on", () => {
    render(
      <Badge tone="active" className="extra" title="t">
        Pro
      </Badge>,
    );
    const badge = screen.getByText("Pro");
    expect(badge.className).toBe("v-badge v-badge--active extra");
    expect(badge).toHaveAttribute("title", "t");
  });
});

describe("ErrorText and Field", () => {
  it.each([[undefined], [null], [""], [false], [[]]])("ErrorText with %j renders nothing", (children) => {
    const { container } = render(<ErrorText>{children as never}</ErrorText>);
    expect(container).toBeEmptyDOMElement();
  });

  it("ErrorText with a message is an alert", () => {
    render(<ErrorText>network error: refused</ErrorText>);
    expect(screen.getByRole("alert")).toHaveClass("v-error");
    expect(screen.getByRole("alert")).toHaveTextContent("network error: refused");
  });

  it("a Field without error has no alert and no help line; its label points at the control", () => {
    const { container } = render(
      <Field label="Email" htmlFor="login-email">
        <TextInput id="login-email" />
      </Field>,
    );
    expect(screen.queryByRole("alert")).toBeNull();
    expect(container.querySelector(".v-help")).toBeNull();
    expect(screen.getByLabelText("Email")).toHaveAttribute("id", "login-email");
  });

  it("a Field shows help and error", () => {
    render(
      <Field label="Hotkey" htmlFor="h" help="Press the keys" error="Unknown key">
        <TextInput id="h" invalid />
      </Field>,
    );
    expect(screen.getByText("Press the keys")).toHaveClass("v-help");
    expect(screen.getByRole("alert")).toHaveTextContent("Unknown key");
  });
});

describe("TextInput", () => {
  it("carries aria-invalid only when invalid", () => {
    const { rerender } = render(<TextInput aria-label="x" />);
    expect(screen.getByLabelText("x")).not.toHaveAttribute("aria-invalid");
    rerender(<TextInput aria-label="x" invalid={false} />);
    expect(screen.getByLabelText("x")).not.toHaveAttribute("aria-invalid");
    rerender(<TextInput aria-label="x" invalid />);
    expect(screen.getByLabelText("x")).toHaveAttribute("aria-invalid", "true");
    expect(screen.getByLabelText("x")).toHaveClass("v-input");
  });
});

describe("Button", () => {
  it("without a type never submits a surrounding form", () => {
    const submit = vi.fn((e: Event) => e.preventDefault());
    render(
      <form onSubmit={(e) => submit(e.nativeEvent)}>
        <Button>Save</Button>
        <Button type="submit" variant="ghost">
          Send
        </Button>
      </form>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(submit).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Save" })).toHaveClass("v-btn", "v-btn--primary");
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    expect(submit).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("button", { name: "Send" })).toHaveClass("v-btn", "v-btn--ghost");
  });
});

describe("InfoTip", () => {
  const placeGlyph = (centre: number) =>
    vi
      .spyOn(HTMLElement.prototype, "getBoundingClientRect")
      .mockReturnValue({ left: centre - 9, width: 18, top: 0, height: 18, right: centre + 9, bottom: 18 } as DOMRect);

  afterEach(() => vi.restoreAllMocks());

  it("links the glyph to its note and opens leftwards right of the middle", () => {
    placeGlyph(window.innerWidth - 40);
    const { container } = render(<InfoTip>Only stored.</InfoTip>);
    const glyph = screen.getByRole("button", { name: "More information" });
    const note = screen.getByRole("tooltip", { hidden: true });
    expect(glyph).toHaveAttribute("aria-describedby", note.id);
    expect(glyph).toHaveAttribute("aria-expanded", "false");
    fireEvent.click(glyph);
    const wrapper = container.firstElementChild!;
    expect(wrapper.className).toBe("v-infotip is-open is-right");
    expect(glyph).toHaveAttribute("aria-expanded", "true");
  });

  it("opens rightwards left of the middle; focus leaving or Escape closes it", () => {
    placeGlyph(40);
    const { container } = render(<InfoTip label="About start at login">Only stored.</InfoTip>);
    const glyph = screen.getByRole("button", { name: "About start at login" });
    fireEvent.click(glyph);
    expect(container.firstElementChild!.className).toBe("v-infotip is-open");
    fireEvent.blur(glyph);
    expect(container.firstElementChild!.className).toBe("v-infotip");
    fireEvent.click(glyph);
    fireEvent.keyDown(glyph, { key: "Escape" });
    expect(glyph).toHaveAttribute("aria-expanded", "false");
    fireEvent.click(glyph);
    fireEvent.click(glyph);
    expect(glyph).toHaveAttribute("aria-expanded", "false");
  });
});

describe("Section", () => {
  it("a section that is not first is ruled off; the first is not", () => {
    const { container } = render(
      <>
        <Section first title="One">
          a
        </Section>
        <Section title="Two">b</Section>
      </>,
    );
    const [one, two] = Array.from(container.querySelectorAll("section"));
    expect(one.style.borderTop).toBe("");
    expect(two.style.borderTop).toBe("1px solid var(--rule)");
    expect(two.style.paddingTop).toBe("24px");
  });

  it("puts the label above the h3 title and the action on the right; no header without them", () => {
    const { container, rerender } = render(
      <Section label="Dictionary" title="Your terms" action={<Button variant="ghost">Refresh</Button>}>
        body
      </Section>,
    );
    const heading = screen.getByRole("heading", { level: 2, name: "Your terms" });
    expect(heading).toHaveClass("v-h3");
    expect(heading.style.marginTop).toBe("8px");
    expect(heading.previousElementSibling).toHaveTextContent("Dictionary");
    expect(screen.getByRole("button", { name: "Refresh" })).toBeInTheDocument();
    rerender(<Section>body</Section>);
    expect(container.querySelector("section")!.children).toHaveLength(0);
    expect(container.querySelector("section")).toHaveTextContent("body");
  });
});

describe("Stat", () => {
  it.each([
    ["warn", "var(--warn)"],
    ["signal", "var(--signal)"],
    ["ok", ""],
    [undefined, ""],
  ])("tone %s colours the value %s", (tone, color) => {
    const { container } = render(<Stat value="42" unit="min" label="Free left" tone={tone} />);
    const value = container.querySelector(".v-stat-value") as HTMLElement;
    expect(value.style.color).toBe(color);
    expect(value.querySelector(".v-stat-unit")).toHaveTextContent("min");
    expect(container.querySelector(".v-label")).toHaveTextContent("Free left");
  });
});

describe("SayoMark", () => {
  it.each([
    [undefined, "44", "20"],
    [26, "26", String((26 * 20) / 44)],
  ])("size %s is %s wide and %s high, hidden from assistive technology", (size, w, h) => {
    const { container } = render(<SayoMark size={size} />);
    const svg = container.querySelector("svg")!;
    expect(svg).toHaveAttribute("width", w);
    expect(svg).toHaveAttribute("height", h);
    expect(Number(svg.getAttribute("height"))).toBeCloseTo(size ? 11.82 : 20, 2);
    expect(svg).toHaveAttribute("viewBox", "0 0 44 20");
    expect(svg).toHaveAttribute("aria-hidden", "true");
    expect(svg.querySelectorAll("g > rect")).toHaveLength(11);
    expect(svg.querySelector("g")).toHaveAttribute("fill", "currentColor");
  });

  it("Label is a v-label div", () => {
    render(<Label className="v-num">12 words</Label>);
    expect(screen.getByText("12 words").className).toBe("v-label v-num");
  });
});

// Colours read from the stylesheet itself, so a later change of a token or a rule is measured too.
describe("stylesheet contrast", () => {
  const css = readFileSync(resolve(process.cwd(), "src/styles.css"), "utf8");
  const tokens = new Map([...css.matchAll(/^\s*(--[\w-]+):\s*(#[0-9a-f]{6});/gim)].map((m) => [m[1], m[2]]));
  const resolveColour = (value: string) => tokens.get(/^var\((--[\w-]+)\)$/.exec(value)?.[1] ?? "") ?? value;
  // The colour a rule sets; the selector must stand alone before its block.
  const colourOf = (selector: string) => {
    const block = new RegExp(`^${selector.replace(/[.]/g, "\\.")}\\s*\\{([^}]*)\\}`, "m").exec(css)?.[1] ?? "";
    return resolveColour(/(?:^|;)\s*color:\s*([^;]+);/.exec(block)?.[1].trim() ?? "");
  };

  // WCAG 2 relative luminance and contrast ratio.
  const luminance = (hex: string) => {
    const [r, g, b] = [1, 3, 5].map((i) => {
      const c = parseInt(hex.slice(i, i + 2), 16) / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (a: string, b: string) => {
    const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (light + 0.05) / (dark + 0.05);
  };

  it.each([
    ["#000000", "#ffffff", 21],
    ["#767676", "#ffffff", 4.54],
    ["#767b80", "#e6e8e9", 3.48],
  ])("%s on %s has a contrast of %d:1", (fg, bg, ratio) => {
    expect(contrast(fg, bg)).toBeCloseTo(ratio, 2);
  });

  it("unselected tab labels reach 4.5:1 on paper", () => {
    const colour = colourOf(".v-tab");
    expect(colour).toMatch(/^#[0-9a-f]{6}$/i);
    expect(contrast(colour, tokens.get("--paper")!)).toBeGreaterThanOrEqual(4.5);
  });
});
