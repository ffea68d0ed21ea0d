// The two forms of the terms manager: adding a term, and editing one in its row.
import { useState, type FormEvent } from "react";
import { Button, TextInput } from "../../ui/brand";
import { useFocusOnMount } from "../../hooks/useFocusOnMount";
import type { Term } from "../../types";
import { MAX_WRITTEN_LENGTH } from "./dictionary";

// Names and terms are not words of a language: no capitals, corrections or spelling marks.
const plain = { autoCapitalize: "off", autoCorrect: "off", spellCheck: false } as const;

export interface AddTermFormProps {
  disabled: boolean;
  limitReached: boolean;
  // Resolves true when the term was added; the fields are emptied then and kept otherwise.
  onAdd: (written: string, spoken: string) => Promise<boolean>;
}

export function AddTermForm({ disabled, limitReached, onAdd }: AddTermFormProps) {
  const [written, setWritten] = useState("");
  const [spoken, setSpoken] = useState("");
  const [adding, setAdding] = useState(false);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (disabled || adding || written.trim() === "") return;
    setAdding(true);
    onAdd(written, spoken)
      .then((added) => {
        if (!added) return;
        setWritten("");
        setSpoken("");
      })
      .finally(() => setAdding(false));
  };

  return (
    <form className="v-term-form" aria-label="Add a term" onSubmit={submit}>
      <TextInput
        {...plain}
        placeholder="Written form, e.g. iMedDoc"
        aria-label="Written form"
        maxLength={MAX_WRITTEN_LENGTH}
        value={written}
        disabled={disabled}
        onChange={(e) => setWritten(e.target.value)}
      />
      <TextInput
        {...plain}
        placeholder="Spoken forms, comma separated (optional)"
        aria-label="Spoken forms"
        value={spoken}
        disabled={disabled}
        onChange={(e) => setSpoken(e.target.value)}
      />
      <Button type="submit" disabled={disabled || adding || written.trim() === ""}>
        {adding ? "Adding" : "Add term"}
      </Button>
      {limitReached && (
        <p className="v-muted v-small" style={{ gridColumn: "1 / -1", margin: 0 }}>
          Your dictionary is full. Remove a term before adding another.
        </p>
      )}
    </form>
  );
}

export interface EditTermRowProps {
  term: Term;
  busy: boolean;
  onSave: (written: string, spoken: string) => void;
  onCancel: () => void;
}

export function EditTermRow({ term, busy, onSave, onCancel }: EditTermRowProps) {
  const [written, setWritten] = useState(term.written_form);
  const [spoken, setSpoken] = useState(term.spoken_forms.join(", "));
  const first = useFocusOnMount<HTMLInputElement>();

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy || written.trim() === "") return;
    onSave(written, spoken);
  };

  return (
    <li className="v-term--editing" data-term-id={term.id ?? undefined}>
      <form className="v-term-form" aria-label={`Edit ${term.written_form}`} onSubmit={submit}>
        <TextInput
          {...plain}
          ref={first}
          aria-label="Written form"
          maxLength={MAX_WRITTEN_LENGTH}
          value={written}
          disabled={busy}
          onChange={(e) => setWritten(e.target.value)}
        />
        <TextInput
          {...plain}
          placeholder="Spoken forms, comma separated"
          aria-label="Spoken forms"
          value={spoken}
          disabled={busy}
          onChange={(e) => setSpoken(e.target.value)}
        />
        <div className="v-term-actions">
          <Button type="submit" disabled={busy || written.trim() === ""}>
            {busy ? "Saving" : "Save"}
          </Button>
          <Button variant="ghost" disabled={busy} onClick={onCancel}>
            Cancel
          </Button>
        </div>
      </form>
    </li>
  );
}
